#!/usr/bin/env bash
# Long-line benchmark of the real program (see long_lines.mts): keystroke to paint in a 5 MB one-line
# file beside a 1 KB one, and its open time beside 5 MB of ordinary lines. Usage: bench/long_lines.sh [build-dir]
exec "$(dirname "$0")/in_app.sh" long_lines.mts "$@"
