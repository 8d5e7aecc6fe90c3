#!/usr/bin/env bash
# Launch benchmark: time from starting Quillet to its main window shown with the page painted, beside a
# bare WebKitGTK window loading a blank page, on the same private display in the same run. Prints the
# median of each and their ratio. Usage: bench/launch.sh [build-dir] [runs]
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

# Runs "$@" and answers the milliseconds until a visible window titled $title appears, timed by the
# display's own map and title events (no polling interval), then ends it.
time_to_window() {
  local title="$1"; shift
  "$build/bench/window_waiter" "$title" 60000 "$@" 2>/dev/null
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# One warm-up of each so both start with the same cached files.
time_to_window Quillet "$build/app/quillet" >/dev/null
time_to_window bare-webview "$build/bench/bare_webview" >/dev/null
q=(); b=()
for _ in $(seq "$runs"); do
  q+=("$(time_to_window Quillet "$build/app/quillet")")
  b+=("$(time_to_window bare-webview "$build/bench/bare_webview")")
done
qm=$(printf '%s\n' "${q[@]}" | median)
bm=$(printf '%s\n' "${b[@]}" | median)
echo "launch to painted main window: quillet ${qm} ms, bare webview ${bm} ms (median of $runs)"
awk -v q="$qm" -v b="$bm" 'BEGIN { printf "ratio quillet/bare: %.2f\n", q / b }'
