#!/usr/bin/env bash
# Launch benchmark: time from starting Quillet to its main window shown and to its first drawn frame,
# beside a bare WebKitGTK window showing a line of text, on the same private display in the same run,
# by turns. Prints the median of each, their ratio, and how long each window was mapped while still
# empty (one flat colour; the target is none), beside a window of the toolkit alone holding a label
# (bare_webview --label): every window is mapped a little while before the toolkit's first draw after
# the map, which is the floor of that. Usage: bench/launch.sh [build-dir] [runs]
set -euo pipefail
build="${1:-$(cd "$(dirname "$0")/.." && pwd)/build}"
runs="${2:-7}"
scratch=$(mktemp -d /tmp/quillet-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch"/{home,data,state,runtime}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/runtime"
# The display is this script's own child, ended with the rest when the script ends.
exec 3< <(exec Xvfb -displayfd 1 -noreset -screen 0 1400x1000x24 -nolisten tcp 2>/dev/null)
pids+=("$!")
read -r dnum <&3
export DISPLAY=":$dnum" GDK_BACKEND=x11 NO_AT_BRIDGE=1
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")

# Runs "$@" and answers "MAPPED DRAWN": the milliseconds until a visible window titled $title appears,
# timed by the display's own map and title events, and until it first shows anything but a flat colour;
# then ends it.
time_to_window() {
  local title="$1"; shift
  "$build/bench/window_waiter" --drawn "$title" 60000 "$@" 2>/dev/null
}
printf 'The quick brown fox jumps over the lazy dog.\n' >"$scratch/line.txt"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# One warm-up of each so both start with the same cached files.
time_to_window Quillet "$build/app/quillet" >/dev/null
time_to_window bare-webview "$build/bench/bare_webview" --text "$scratch/line.txt" >/dev/null
q=(); b=(); qe=(); be=(); le=()
for _ in $(seq "$runs"); do
  read -r m d <<<"$(time_to_window Quillet "$build/app/quillet")"
  q+=("$d"); qe+=("$((d - m))")
  read -r m d <<<"$(time_to_window bare-webview "$build/bench/bare_webview" --text "$scratch/line.txt")"
  b+=("$d"); be+=("$((d - m))")
  read -r m d <<<"$(time_to_window bare-label "$build/bench/bare_webview" --label)"
  le+=("$((d - m))")
done
qm=$(printf '%s\n' "${q[@]}" | median)
bm=$(printf '%s\n' "${b[@]}" | median)
echo "launch to the first drawn frame of the main window: quillet ${qm} ms, bare webview ${bm} ms (median of $runs)"
awk -v q="$qm" -v b="$bm" 'BEGIN { printf "ratio quillet/bare: %.2f\n", q / b }'
echo "mapped while empty: quillet $(printf '%s\n' "${qe[@]}" | median) ms (worst $(printf '%s\n' "${qe[@]}" | sort -n | tail -1)), bare webview $(printf '%s\n' "${be[@]}" | median) ms, a toolkit label's window $(printf '%s\n' "${le[@]}" | median) ms (worst $(printf '%s\n' "${le[@]}" | sort -n | tail -1); target: none beyond it)"
