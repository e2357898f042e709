#!/usr/bin/env bash
# Writes brief.xbf: many loops one after another, none of them hot alone:
# each a nest of a counted loop of 110 passes in one of 30, whose body adds
# to a cell and doubles it, takes from the next and complements it, and
# prints what it leaves; generated from a fixed seed so that the file and
# its expected output never change. Usage: brief.sh [LOOPS SEED] > FILE
set -euo pipefail
loops=${1:-500}
seed=${2:-2024}
awk -v loops="$loops" -v seed="$seed" "$(cat "$(dirname "$0")/generate.awk")"'
BEGIN {
    state = seed
    print "brief: " loops " loops one after another that each run some 16 thousand ops"
    print ""
    print "Written by the generator script brief beside this file from seed " seed
    print "Cells 1 and 3 count 30 and 110 passes of each; cells 4 and 5 change"
    print ""
    for (i = 0; i < loops; i++) {
        print ">(30)<[>>(110)<[>" rep("+", 1 + rnd(7)) "*>" rep("-", 1 + rnd(7)) "~<<-]<<-]>>>.<<<<"
    }
}'
