#!/usr/bin/env bash
# Writes scatter.xbf: one loop whose body scatters runs of + and -, and
# complement, doubling and halving, over twenty cells, with blocks between
# them that a zero cell skips; generated from a fixed seed so that the file
# and its expected output never change. Usage: scatter.sh [A B C SEED] > FILE
# runs the body A times B times C times.
set -euo pipefail
a=${1:-16}
b=${2:-250}
c=${3:-250}
seed=${4:-4711}
awk -v a="$a" -v b="$b" -v c="$c" -v seed="$seed" "$(cat "$(dirname "$0")/generate.awk")"'
# A few ops of the body on the twenty cells.
function work(n,    k) {
    for (k = 0; k < n; k++) {
        kind = rnd(10); moveto(16 + rnd(20))
        if (kind < 6) code = code rep(rnd(2) ? "+" : "-", 1 + rnd(9))
        else code = code substr("~*/", 1 + rnd(3), 1)
    }
}
BEGIN {
    state = seed; at = 3; code = ""; body = ""
    # The state lives in cells 16 to 35; cells 40 to 43 stay 0, so the
    # blocks they open never run, but each costs its test on every pass.
    while (length(body) < 6000) {
        work(2 + rnd(4))
        guard = 40 + rnd(4)
        moveto(guard); code = code "["
        work(1 + rnd(3)); moveto(guard); code = code "-]"
        if (length(code) > 60) line()
    }
    moveto(3); line()
    printf "scatter: one loop whose body is %d bytes long\n", length(body)
    print ""
    print "Written by the generator script scatter beside this file from seed " seed
    print "Cells 1 to 3 count " a " times " b " times " c " passes; the body works on cells"
    print "16 to 35 with runs; complement; doubling and halving; between them blocks"
    print "open on cells 40 to 43; which stay 0; so that every block is skipped"
    print "Afterwards the 20 cells print as letter pairs A to P: the high half and"
    print "the low half of each"
    print ""
    # Odd seeds in every cell, so that doubling does not empty them at once.
    at = 0; code = ""
    for (k = 16; k < 36; k++) { moveto(k); code = code rep("+", 1 + 2 * rnd(20)) }
    moveto(0); print code
    printf ">(%d)<[>(%d)<[>(%d)<[\n", a, b, c
    printf "%s", body
    print "  -]<-]<-]"
    printCells(16, 36)
}'
