#!/usr/bin/env bash
# Launch benchmark: time from starting Quillet to its main window shown with the page painted, beside a
# bare WebKitGTK window loading a blank page, on the same private display in the same run. Prints the
# median of each and their ratio. Usage: bench/launch.sh [build-dir] [runs]
set -euo pipefail
build="${1:-$(cd "$(dirname "$0")/.." && pwd)/build}"
runs="${2:-7}"
scratch=$(mktemp -d /tmp/quillet-bench-XXXXXX)
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rm -rf "$scratch"; }
pids=()
trap cleanup EXIT
mkdir -p "$scratch"/{home,data,state,runtime}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/runtime"
exec 3< <(Xvfb -displayfd 1 -screen 0 1400x1000x24 -nolisten tcp 2>/dev/null)
read -r dnum <&3
export DISPLAY=":$dnum" GDK_BACKEND=x11 NO_AT_BRIDGE=1
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")

# Runs "$@" and answers the milliseconds until a visible window titled $title appears.
time_to_window() {
  local title="$1"; shift
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  local pid=$!
  xdotool search --sync --onlyvisible --name "^${title}\$" >/dev/null
  t1=$(date +%s%N)
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  echo $(( (t1 - t0) / 1000000 ))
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
