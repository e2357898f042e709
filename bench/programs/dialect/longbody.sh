#!/usr/bin/env bash
# Writes longbody.xbf: one loop whose body is a few thousand bytes of mixed
# work on 32 cells, generated from a fixed seed so that the file and its
# expected output never change. Usage: longbody.sh [A B C SEED] > FILE runs
# the body A times B times C times.
set -euo pipefail
a=${1:-6}
b=${2:-180}
c=${3:-250}
seed=${4:-12345}
awk -v a="$a" -v b="$b" -v c="$c" -v seed="$seed" "$(cat "$(dirname "$0")/generate.awk")"'
BEGIN {
    state = seed; at = 3; code = ""; body = ""
    # The state lives in cells 16 to 47; blocks never leave it, so cells 1
    # to 3 keep their counts and cell 0 is free for at and equals.
    while (length(body) < 4000) {
        kind = rnd(20); cell = 16 + rnd(30)
        if (kind < 7) {            # a run of additions or subtractions
            moveto(cell); code = code rep(rnd(2) ? "+" : "-", 5 + rnd(56))
        } else if (kind < 9) {     # a number literal, one or two bytes
            moveto(cell); code = code "(" rnd(65536) ")"; at += 2
            if (at > 47) moveto(40)
        } else if (kind < 11) {    # a string literal of three to eight letters
            moveto(cell); n = 3 + rnd(6); s = ""
            for (k = 0; k < n; k++) s = s substr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 1 + rnd(52), 1)
            code = code "\"" s "\""; at += n
        } else if (kind < 13) {    # add the cell f times into the next one
            moveto(cell); code = code "[->" rep("+", 1 + rnd(5)) "<]"
        } else if (kind < 15) {    # combine into the following cell
            moveto(cell); code = code substr("|&^", 1 + rnd(3), 1); at++
        } else if (kind < 17) {    # complement; doubling; halving
            moveto(cell); code = code substr("~*/", 1 + rnd(3), 1)
        } else if (kind < 19) {    # copy by way of cell 0
            moveto(cell); code = code "@"; moveto(16 + rnd(32)); code = code "="
        } else {                   # clear
            moveto(cell); code = code "[-]"
        }
        if (length(code) > 60) line()
    }
    moveto(3); line()
    printf "longbody: one loop whose body is %d bytes long\n", length(body)
    print ""
    print "Written by the generator script longbody beside this file from seed " seed
    print "Cells 1 to 3 count " a " times " b " times " c " passes; the body works on cells"
    print "16 to 47 with runs; number and string literals; loops that add a cell"
    print "into its neighbour; bar; ampersand; caret; complement; doubling; halving"
    print "and copies by way of cell 0; afterwards the 32 cells print as letter"
    print "pairs A to P: the high half and the low half of each"
    print ""
    printf ">(%d)<[>(%d)<[>(%d)<[\n", a, b, c
    printf "%s", body
    print "  -]<-]<-]"
    printCells(16, 48)
}'
