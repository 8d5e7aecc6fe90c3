#!/usr/bin/env bash
# Installs the build into a throwaway prefix and checks what the desktop sees there: the entry and the
# metadata validate, every extension the program claims resolves to a type the entry lists, and the
# desktop names Quillet's entry for Markdown and PDF.
set -euo pipefail
build_dir=$1
source_dir=$2

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
prefix=$sandbox/prefix
export HOME=$sandbox/home XDG_DATA_HOME=$sandbox/home/.local/share XDG_CONFIG_HOME=$sandbox/home/.config
export XDG_CACHE_HOME=$sandbox/home/.cache XDG_DATA_DIRS=$prefix/share:/usr/share
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
share=$prefix/share
for f in bin/quillet share/applications/app.quillet.Quillet.desktop share/metainfo/app.quillet.Quillet.metainfo.xml \
         share/mime/packages/app.quillet.xml share/icons/hicolor/32x32/apps/app.quillet.png \
         share/icons/hicolor/128x128/apps/app.quillet.png share/icons/hicolor/256x256/apps/app.quillet.png \
         share/icons/hicolor/scalable/apps/app.quillet.svg; do
  [[ -e $prefix/$f ]] || { echo "not installed: $f"; exit 1; }
done
ls "$prefix"/lib*/quillet/web-extension/*.so >/dev/null || { echo "web-process extension not installed"; exit 1; }

desktop-file-validate "$share/applications/app.quillet.Quillet.desktop"
# The component ID is the application ID the program registers with the session bus; the metadata
# validates without a single note (--pedantic lists even the least of them).
appstreamcli validate --no-net --pedantic "$share/metainfo/app.quillet.Quillet.metainfo.xml"
# With the web folder of the published screenshots set, the metadata names every screenshot the
# end-to-end tier takes, and still validates.
cmake -DQUILLET_PACKAGING_DIR="$source_dir/packaging" -DQUILLET_METAINFO_OUT="$sandbox/shots.metainfo.xml" \
  -DPROJECT_VERSION=1.0 -DQUILLET_SCREENSHOTS_URL=https://example.org/quillet/screenshots/ -P "$source_dir/packaging/metainfo.cmake"
appstreamcli validate --no-net --pedantic "$sandbox/shots.metainfo.xml"
while IFS=$'\t' read -r name caption; do
  grep -qF "<image type=\"source\">https://example.org/quillet/screenshots/$name.png</image>" "$sandbox/shots.metainfo.xml" &&
    grep -qF "<caption>$caption</caption>" "$sandbox/shots.metainfo.xml" ||
    { echo "the metadata does not show the screenshot $name"; exit 1; }
done < <(grep -v '^#' "$source_dir/packaging/screenshots.txt")
export PATH=$prefix/bin:$PATH
update-mime-database "$share/mime"
update-desktop-database "$share/applications"

python3 - "$source_dir/frontend/src/formatTable.json" "$share/applications/app.quillet.Quillet.desktop" \
  /usr/share/mime/globs2 "$share/mime/globs2" <<'PY'
import fnmatch, json, sys
table, entry, *globfiles = sys.argv[1:]
listed = set()
for line in open(entry):
    if line.startswith("MimeType="):
        listed = {t for t in line.strip()[len("MimeType="):].split(";") if t}
globs = []
for path in globfiles:
    for line in open(path):
        if not line.startswith("#"):
            _, mime, pattern = line.rstrip("\n").split(":")[:3]
            globs.append((mime, pattern.lower()))
unclaimed = {"ps1", "psm1", "bat", "cmd"}
whole_names = {"makefile": "Makefile", "dockerfile": "Dockerfile"}
missing = []
for row in json.load(open(table))["rows"]:
    ext = row[0]
    types = {m for m, p in globs for name in (f"x.{ext}", whole_names.get(ext, f"x.{ext}").lower())
             if fnmatch.fnmatchcase(name, p)}
    if ext in unclaimed:
        if types & listed - {"text/plain"}:
            missing.append(f"{ext} is claimed but must not be")
    elif not types & listed:
        missing.append(f"{ext} ({', '.join(sorted(types)) or 'no type'})")
if missing:
    sys.exit("extensions without a listed type: " + "; ".join(missing))
PY

for type in text/markdown application/pdf; do
  listing=$(gio mime "$type")
  grep -q 'app\.quillet\.Quillet\.desktop' <<<"$listing" || { echo "gio mime $type does not name Quillet"; echo "$listing"; exit 1; }
done
echo "desktop install checks passed"
