#!/usr/bin/env bash
# Builds the .deb from the build's install rules into a throwaway folder and reads it back: the control
# file depends on the runtime libraries the program links and on no development package, and the
# package carries the program, its web-process extension and what the desktop needs, under /usr.
set -euo pipefail
build_dir=$1

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$sandbox" >"$sandbox/cpack.log" 2>&1 || {
  cat "$sandbox/cpack.log"
  exit 1
}
debs=("$sandbox"/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "cpack made no single .deb"; ls "$sandbox"; exit 1; }
deb=${debs[0]}

fail=0
[[ $(dpkg-deb -f "$deb" Package) == quillet ]] || { echo "package name: $(dpkg-deb -f "$deb" Package)"; fail=1; }

# Depends, Pre-Depends and Recommends as bare package names (versions and alternatives split off).
names=$(dpkg-deb -f "$deb" Depends Pre-Depends Recommends | sed 's/^[A-Za-z-]*: //' | tr ',|' '\n\n' |
  sed 's/(.*)//; s/:any//; s/[[:space:]]//g' | grep -v '^$' || true)
if grep -E -- '-dev$' <<<"$names"; then
  echo "the package depends on development packages (above)"
  fail=1
fi
for needed in libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0 libglib2.0-0; do
  grep -qx "$needed" <<<"$names" || { echo "no dependency on $needed"; fail=1; }
done

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/quillet ./usr/share/applications/app.quillet.Quillet.desktop ./usr/share/metainfo/app.quillet.Quillet.metainfo.xml \
            ./usr/share/mime/packages/app.quillet.xml ./usr/share/icons/hicolor/256x256/apps/app.quillet.png \
            ./usr/share/icons/hicolor/scalable/apps/app.quillet.svg; do
  grep -qx -- "$path" <<<"$contents" || { echo "not in the package: $path"; fail=1; }
done
grep -qE '^\./usr/lib/.*quillet/web-extension/[^/]+\.so$' <<<"$contents" ||
  { echo "the web-process extension is not in the package"; fail=1; }
if grep -vE '^\./(usr/.*)?$' <<<"$contents"; then
  echo "the package puts files outside /usr (above)"
  fail=1
fi

# Shipped stripped, as Debian packages are: the debug information is in a package of its own.
dpkg-deb -x "$deb" "$sandbox/root"
for elf in "$sandbox/root/usr/bin/quillet" "$sandbox"/root/usr/lib/*/quillet/web-extension/*.so \
           "$sandbox"/root/usr/lib/quillet/web-extension/*.so; do
  [[ -e $elf ]] || continue
  if readelf -S "$elf" | grep -qE '\.debug_(info|line)'; then
    echo "the package ships debug information in ${elf#"$sandbox/root"}"
    fail=1
  fi
done
ls "$sandbox"/quillet-dbgsym_*.ddeb >/dev/null 2>&1 || { echo "no debug-information package beside the .deb"; fail=1; }
echo "installed size: $(dpkg-deb -f "$deb" Installed-Size) KiB"

((fail == 0)) || { dpkg-deb -I "$deb"; exit 1; }
echo "the .deb checks passed"
