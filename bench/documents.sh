#!/usr/bin/env bash
# Typing and opening benchmark of documents in the real program (see documents_typing.mts): keystroke
# to paint and open time for a 20 MB text file beside a 1 KB one. Usage: bench/documents.sh [build-dir]
exec "$(dirname "$0")/in_app.sh" documents_typing.mts "$@"
