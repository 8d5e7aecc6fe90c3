#!/usr/bin/env bash
# Kills a process that keeps saving one file with SIGKILL at random moments, and checks after every
# kill that the file holds either the whole old or the whole new content, never a mix or a cut.
# With "linked", the file has a second hard link: it is written into, so a kill may cut it, but then
# the next open (the loop's --recover) puts one content back whole, and both names stay one file.
# Either way that next open leaves no side file of the killed save behind.
# Usage: save_kill_test.sh SAVE_LOOP_BINARY [KILLS [linked]]   (default 20 kills; thousands for a long run)
set -euo pipefail
loop="$1"
kills="${2:-20}"
linked="${3:-}"
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-crash-XXXXXX")
trap 'rm -rf "$work"' EXIT
target="$work/doc.md"

head -c 300000 /dev/zero | tr '\0' a >"$work/a"
head -c 1100000 /dev/zero | tr '\0' b >"$work/b"
cp "$work/a" "$target"
[ -z "$linked" ] || ln "$target" "$work/second-name.md"

whole() { cmp -s "$1" "$work/a" || cmp -s "$1" "$work/b"; }

for ((i = 1; i <= kills; i++)); do
  "$loop" "$target" >"$work/out" 2>"$work/err" &
  pid=$!
  # Let it get going, then kill it somewhere inside a save.
  until [ -s "$work/out" ] || ! kill -0 "$pid" 2>/dev/null; do sleep 0.001; done
  sleep "0.00$((RANDOM % 10))$((RANDOM % 10))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -s "$work/err" ]; then
    echo "kill $i: the save loop failed: $(cat "$work/err")" >&2
    exit 1
  fi
  if [ -z "$linked" ] && ! whole "$target"; then
    echo "kill $i: the target holds neither whole content ($(stat -c %s "$target") bytes)" >&2
    exit 1
  fi
  found=$("$loop" --recover "$target")
  if ! whole "$target"; then
    echo "kill $i: after the next open ($found) the target holds neither whole content ($(stat -c %s "$target") bytes)" >&2
    exit 1
  fi
  if [ -n "$linked" ] && [ "$(stat -c %i "$target")" != "$(stat -c %i "$work/second-name.md")" ]; then
    echo "kill $i: the two names no longer share one file" >&2
    exit 1
  fi
  for side in "$work"/.doc.md.ql-*; do
    [ -e "$side" ] || continue
    echo "kill $i: the next open ($found) left the side file $side" >&2
    exit 1
  done
  : >"$work/out"
done
echo "target whole after $kills kills"
