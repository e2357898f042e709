#!/usr/bin/env bash
# Writes the input of io.xbf, the same every time: the numbers 1 to
# 2000000 in lines of 100, about 15 MB, too much to keep beside it.
set -euo pipefail
seq 2000000 | paste -d' ' $(printf -- '- %.0s' {1..100})
