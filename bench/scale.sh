#!/usr/bin/env bash
# How run time and peak memory grow with the size of the program text:
# generates each kind of text at the given sizes, runs it once on every
# engine side by side, and prints a Markdown table with, for xbf, the time
# per MiB, the peak memory per program byte and whether it stays within
# 1.5 times the reference's time plus 10 ms.
#
#   bench/scale.sh [-b BUILD_DIR] [-n RUNS] [-k KIND]... [MIB...]
#
# Defaults: build, 1 run (the factor rows take the fastest of 5), every
# kind, 1 10 100 MiB.
#
# Kinds: comments, moves (+-<> runs), clears ([-] repeated), transfers
# ([>+<-] repeated), strings (short string literals), numbers (number
# literals), nesting ([ times n, then ] times n), program (a loop-heavy
# program repeated to size), hot (a huge text of unrun loops with one hot
# loop at its end); and cliff, which runs the classic factor program after
# 0, 10,000 and 1,000,000 unrun loops on xbf and xbf-threaded.
#
# Time is wall-clock of the whole process (load, translate, run), the
# fastest of the runs; peak is the maximum resident set, from GNU time
# (Debian's "time"). Per-byte peak subtracts the peak of an empty program.
# Texts go to a temporary directory.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=build
runs=1
kinds=()
sizes=()
while [ $# -gt 0 ]; do
    case "$1" in
        -b) build=$2; shift 2 ;;
        -n) runs=$2; shift 2 ;;
        -k) kinds+=("$2"); shift 2 ;;
        -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) echo "scale.sh: unknown option $1" >&2; exit 2 ;;
        *) sizes+=("$1"); shift ;;
    esac
done
[ ${#kinds[@]} -gt 0 ] || kinds=(comments moves clears transfers strings numbers nesting program hot cliff)
[ ${#sizes[@]} -gt 0 ] || sizes=(1 10 100)
binaries=("$build/xbf" "$build/xbf-threaded" "$build/xbf-reference")
for b in "${binaries[@]}"; do [ -x "$b" ] || { echo "no $b: build first" >&2; exit 1; }; done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

calc() { awk "BEGIN { printf \"$1\", $2 }"; }

# $3 repeated, whole, to at most $2 bytes, into $1.
repeat_to() {
    local unit=$3
    local count=$(($2 / ${#unit}))
    [ "$count" -gt 0 ] || count=1
    yes "$unit" | tr -d '\n' | head -c $((count * ${#unit})) >"$1" || true
}

hello='++++++++[>++++[>++>+++>+++>+<<<<-]>+>+>->>+[<]<-]>>.>---.+++++++..+++.>>.<-.<.+++.------.--------.>>+.>++.'
# Runs in a few hundred milliseconds on the reference; the solver leaves
# it a loop, since its innermost counter steps by 2.
hot_loop='--------[>--------[>--------[>+>+<<--]<-]<-]>>>.'

generate() {  # kind, bytes, file
    local bytes=$2 file=$3
    case "$1" in
        comments) repeat_to "$file" "$bytes" 'Comment text, no instruction in it; ' ;;
        moves) repeat_to "$file" "$bytes" '+++>>--<+>-<<' ;;
        clears) repeat_to "$file" "$bytes" '[-]' ;;
        transfers) repeat_to "$file" "$bytes" '[>+<-]' ;;
        strings) repeat_to "$file" "$bytes" '"abc"x"de"<<<<<' ;;
        numbers) repeat_to "$file" "$bytes" '(12345)(7)<<<<' ;;
        nesting)
            { yes '[' | tr -d '\n' | head -c $((bytes / 2)) || true
              yes ']' | tr -d '\n' | head -c $((bytes / 2)) || true; } >"$file" ;;
        program) repeat_to "$file" "$bytes" "$hello[-]<[-]<[-]<[-]<[-]<[-]<" ;;
        hot)
            repeat_to "$file" $((bytes - ${#hot_loop})) '[>+<-] never run; '
            printf '%s' "$hot_loop" >>"$file" ;;
    esac
}

# "seconds peak_kib" of binary $1 on file $2 with input $3: the fastest
# of ${4:-$runs} runs, and the peak of the last.
measure() {
    local start end kib best=
    for ((r = 0; r < ${4:-$runs}; r++)); do
        start=$(date +%s%N)
        kib=$(/usr/bin/time -f %M "$1" "$2" 2>&1 >/dev/null <"$3" | tail -1)
        end=$(date +%s%N)
        [ -z "$best" ] || [ $((end - start)) -lt "$best" ] && best=$((end - start))
    done
    echo "$(calc %.3f "$best / 1e9") $kib"
}

: >"$work/empty"
declare -A base
for b in "${binaries[@]}"; do
    read -r _ base[$b] < <(measure "$b" "$work/empty" /dev/null)
done

echo "| kind | MiB |$(for b in "${binaries[@]}"; do printf ' %s s | %s MiB |' "${b##*/}" "${b##*/}"; done) xbf ms/MiB | xbf bytes/byte | xbf ≤ 1.5 × ref + 10 ms |"
echo "|---|---:|$(for _ in "${binaries[@]}"; do printf -- '---:|---:|'; done)---:|---:|:---:|"
for kind in "${kinds[@]}"; do
    [ "$kind" = cliff ] && continue
    for mib in "${sizes[@]}"; do
        bytes=$(calc %d "$mib * 1048576")
        generate "$kind" "$bytes" "$work/text"
        row="| $kind | $mib |"
        declare -A secs=()
        declare -A peak=()
        for b in "${binaries[@]}"; do
            read -r s k < <(measure "$b" "$work/text" /dev/null)
            secs[$b]=$s peak[$b]=$k
            row+=" $s | $(calc %.1f "$k / 1024") |"
        done
        x=$build/xbf r=$build/xbf-reference
        row+=" $(calc %.1f "${secs[$x]} * 1000 / $mib") |"
        row+=" $(calc %.2f "(${peak[$x]} - ${base[$x]}) * 1024 / $bytes") |"
        row+=" $(awk "BEGIN { print (${secs[$x]} <= 1.5 * ${secs[$r]} + 0.010) ? \"yes\" : \"NO\" }") |"
        echo "$row"
        rm -f "$work/text"
    done
done

for kind in "${kinds[@]}"; do
    [ "$kind" = cliff ] || continue
    echo
    echo "factor after unrun loops (\`[-]\` repeated before it):"
    echo
    # The reference takes seconds per run of factor, and has no solver.
    echo "| unrun loops | xbf s | xbf-threaded s | xbf against none | xbf-threaded against none |"
    echo "|---:|---:|---:|---:|---:|"
    factor=$here/programs/classic/factor
    for loops in 0 10000 1000000; do
        { yes '[-]' | tr -d '\n' | head -c $((loops * 3)) || true; cat "$factor.b"; } >"$work/text"
        read -r xs _ < <(measure "$build/xbf" "$work/text" "$factor.in" 5)
        read -r ts _ < <(measure "$build/xbf-threaded" "$work/text" "$factor.in" 5)
        [ "$loops" = 0 ] && xalone=$xs talone=$ts
        echo "| $loops | $xs | $ts | $(calc %.2f "$xs / $xalone") | $(calc %.2f "$ts / $talone") |"
    done
done
