#!/usr/bin/env bash
# Printing benchmark in the real program (see print_pdf.mts): Ctrl+P on a 40-page PDF beside a 1-page
# PDF, to the written file: time per page, on the road of a printer that takes no PDF.
# Usage: bench/print.sh [build-dir]
exec "$(dirname "$0")/in_app.sh" print_pdf.mts "$@"
