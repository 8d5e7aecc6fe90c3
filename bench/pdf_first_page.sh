#!/usr/bin/env bash
# First-page benchmark in the real program (see pdf_first_page.mts): launch to the first PDF page on
# screen, a 300-page file beside a one-page file and beside evince. Usage: bench/pdf_first_page.sh [build-dir]
exec "$(dirname "$0")/in_app.sh" pdf_first_page.mts "$@"
