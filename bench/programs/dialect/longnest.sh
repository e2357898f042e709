#!/usr/bin/env bash
# Writes longnest.xbf: bench's nest of counted loops, in the dialect's own
# literals and copies, followed by some 40 KB of notes, so that the text is
# too long to be translated before it runs and the run spends its time in
# a nest that is solved as a whole. Usage: longnest.sh > FILE
set -euo pipefail
cat <<'HEADER'
longnest: a nest of counted loops in a long documented text

Written by the generator script longnest beside this file: for each of 26
letters from Z down to A: the counter is copied by way of cell 0 and
printed as a letter; then six loops of ten passes each run one inside the
other; the notes after the code make the text too long to be translated
whole before it runs

HEADER
printf '%s\n' '>(26)<['
printf '%s\n' '  @>=>(64)<[<+>-]<.[-]'
printf '%s\n' '  >(10)<[>(10)<[>(10)<[>(10)<[>(10)<[>(10)<[>(10)<[-]<-]<-]<-]<-]<-]<-]'
printf '%s\n' '<<-]>(10)<.'
echo
words=(the loop counts its passes in a cell of its own and every level holds ten of them
       so that the innermost clear runs a million times for each letter while the notes
       that follow say nothing a program would read and only make the text long)
n=${#words[@]}
state=12345
for section in $(seq 1 110); do
    echo "Note $section"
    line=""
    for _ in $(seq 1 70); do
        state=$(( (state * 1103515245 + 12345) % 2147483648 ))
        line="$line ${words[$(( state / 65536 % n ))]}"
        if [ ${#line} -gt 68 ]; then echo "$line"; line=""; fi
    done
    [ -z "$line" ] || echo "$line"
    echo
done
