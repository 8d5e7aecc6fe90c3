#!/usr/bin/env bash
# Printing memory benchmark in the real program (see print_memory.mts): the peak memory of printing a
# 300-page PDF beside a 3-page one. Usage: bench/print_memory.sh [build-dir]
exec "$(dirname "$0")/in_app.sh" print_memory.mts "$@"
