#!/usr/bin/env bash
# Typing and opening benchmark of documents in the real program (see documents_typing.mts): keystroke
# to paint and open time for a 20 MB text file beside a 1 KB one. Usage: bench/documents.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
e2e="$here/../tests/e2e"
[ -d "$e2e/node_modules" ] || (cd "$e2e" && npm ci --no-audit --no-fund)
export QUILLET_BIN="${QUILLET_BIN:-$(cd "$build" && pwd)/app/quillet}"
exec node --import "$e2e/node_modules/tsx/dist/esm/index.mjs" "$here/documents_typing.mts"
