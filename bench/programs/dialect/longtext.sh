#!/usr/bin/env bash
# Writes longtext.xbf: the loop of longbody.xbf, then its printing part six
# times over, a text of some 43 KB: too long to be translated before it
# runs, with its hot loop at the start. Usage: longtext.sh > FILE
set -euo pipefail
here=$(dirname "$0")
body=$("$here/longbody.sh" 3 240 250)  # the counts longbody.xbf was written with
cat <<'HEADER'
longtext: a hot loop at the start of a long text

Written by the generator script longtext beside this file: the loop of
longbody; then the part that prints its cells; six times over; so that the
text is too long to be translated whole before it runs and most of it runs
once after the loop

HEADER
printf '%s\n' "$body" | sed -n '/^>(/,/-]<-]<-]/p'
tail=$(printf '%s\n' "$body" | sed -n '/-]<-]<-]/,$p' | tail -n +2)
for _ in 1 2 3 4 5 6; do printf '%s\n' "$tail"; done
