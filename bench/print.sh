#!/usr/bin/env bash
# Printing benchmark in the real program (see print_pdf.mts): Ctrl+P on a 40-page PDF beside a 1-page
# PDF, to the preview window's print call: time per page and payload size. Usage: bench/print.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
e2e="$here/../tests/e2e"
[ -d "$e2e/node_modules" ] || (cd "$e2e" && npm ci --no-audit --no-fund)
export QUILLET_BIN="${QUILLET_BIN:-$(cd "$build" && pwd)/app/quillet}"
exec node --import "$e2e/node_modules/tsx/dist/esm/index.mjs" "$here/print_pdf.mts"
