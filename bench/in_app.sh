#!/usr/bin/env bash
# Runs one benchmark script of the real program (a .mts file beside this one) against a build, with the
# end-to-end harness's tools. Usage: bench/in_app.sh SCRIPT.mts [build-dir [SCRIPT ARGUMENTS...]]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
script="$1"
build="${2:-$here/../build}"
e2e="$here/../tests/e2e"
[ -d "$e2e/node_modules" ] || (cd "$e2e" && npm ci --no-audit --no-fund)
export QUILLET_BIN="${QUILLET_BIN:-$(cd "$build" && pwd)/app/quillet}"
exec node --import "$e2e/node_modules/tsx/dist/esm/index.mjs" "$here/$script" "${@:3}"
