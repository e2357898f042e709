#!/usr/bin/env bash
# Speed table: builds xbf in release mode, runs each benchmark program on
# every engine side by side, checks every output against the expected one
# and prints the median times and the ratios between the engines.
#
# Usage: bench/run.sh [OPTIONS] [PROGRAM...]
#   PROGRAM       a name from bench/programs (long, tables, ...), a group
#                 (classic, dialect, all; the default) or a path to a program
#                 whose expected output sits beside it as NAME.out (and its
#                 input, if any, as NAME.in, or written by the script NAME.in.sh
#                 when it is too big to keep); a .b file counts as classic
#   -n, --reps N  runs per program and engine; the median is shown (3; at
#                 least 15 where the first run took under 0.05 s)
#   --limit S     a run that takes longer than S seconds is stopped and shown
#                 as >Ss (60)
#   --peer-limit S  the same for the classic peer, which is slow (20)
#   --once-above S  an engine whose first run took longer than S seconds is
#                 not run again for that program (5)
#   --smoke       a quick check that the script still works: one run, small
#                 programs, short limits
#   --no-install  do not install missing packages (beef)
#   --no-windows  leave out the Windows columns
#
# Columns, each skipped when its engine is missing:
#   reference  build-bench/xbf-reference, the literal engine
#   xbf        build-bench/xbf, the threaded engine
#   native     $XBF_NATIVE, or build-bench/xbf-native when the build has one
#   threaded   build-bench/xbf-threaded, the threaded engine without native
#              code, which native code must never fall behind
#   C          the program rendered as C by bench/bf2c.cpp, built with gcc -O2
#   beef       Debian's beef, a classic interpreter, on classic programs only
#   win-native xbf.exe (native code) under Wine, cross-built with MinGW-w64
#              into BUILD_DIR-windows, where the compiler and Wine are there
#   win-xbf    xbf-threaded.exe under Wine, the threaded engine
# Times are wall-clock seconds of the whole process, start-up included, taken
# by bench/timeit around the process alone; the
# Windows ones include Wine's start-up, which the table states, and their
# ratios to the Linux columns are taken with it subtracted.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build-bench}

reps=3
limit=60
peer_limit=20
once_above=5
smoke=0
install=1
windows=1
selection=()
while [ $# -gt 0 ]; do
    case "$1" in
        -n | --reps) reps=$2; shift 2 ;;
        --limit) limit=$2; shift 2 ;;
        --peer-limit) peer_limit=$2; shift 2 ;;
        --once-above) once_above=$2; shift 2 ;;
        --smoke) smoke=1; shift ;;
        --no-install) install=0; shift ;;
        --no-windows) windows=0; shift ;;
        -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
        *) selection+=("$1"); shift ;;
    esac
done
if [ "$smoke" = 1 ]; then
    reps=1
    limit=2
    peer_limit=2
    [ ${#selection[@]} -gt 0 ] || selection=(squares sierpinski bench "$root/examples/hello.xbf")
fi
[ ${#selection[@]} -gt 0 ] || selection=(all)

note() { echo "run.sh: $*" >&2; }

# ---- programs: each entry is "kind path" (kind classic or dialect)
programs=()
add_group() {
    local kind=$1 f
    for f in "$here/programs/$kind"/*; do
        case "$f" in *.b | *.xbf) programs+=("$kind $f") ;; esac
    done
}
for item in "${selection[@]}"; do
    case "$item" in
        all) add_group classic; add_group dialect ;;
        classic | dialect) add_group "$item" ;;
        */* | *.b | *.xbf)
            [ -f "$item" ] || { note "no program $item"; exit 2; }
            path=$(cd "$(dirname "$item")" && pwd)/$(basename "$item")
            case "$path" in *.b) programs+=("classic $path") ;; *) programs+=("dialect $path") ;; esac ;;
        *)
            found=""
            for f in "$here/programs/classic/$item.b" "$here/programs/dialect/$item.xbf"; do
                [ -f "$f" ] && found=$f
            done
            [ -n "$found" ] || { note "no program named $item"; exit 2; }
            case "$found" in *.b) programs+=("classic $found") ;; *) programs+=("dialect $found") ;; esac ;;
    esac
done

# ---- build
note "building xbf (release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DXBF_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
mkdir -p "$build/bench"
cxx=${CXX:-g++}
cc=${CC:-gcc}
command -v "$cc" >/dev/null || cc=cc
"$cxx" -std=c++20 -O2 -Wall -Wextra -o "$build/bench/bf2c" "$here/bf2c.cpp"
"$cxx" -std=c++20 -O2 -Wall -Wextra -o "$build/bench/timeit" "$here/timeit.cpp"

native=${XBF_NATIVE:-}
[ -n "$native" ] || { [ -x "$build/xbf-native" ] && native=$build/xbf-native; } || true
[ -z "$native" ] || [ -x "$native" ] || { note "XBF_NATIVE=$native is not an executable"; exit 2; }

# Every binary is timed from a copy made by cp. A file as the linker wrote
# it, in pieces, sits in the page cache differently from the same bytes
# written in one go, and here starts some 10% slower: between two engines
# built alike that would show as a difference of neither's making.
settled() {
    local from=$1 to=$2
    cp "$from" "$to.tmp" && mv "$to.tmp" "$to"
    echo "$to"
}
engines=$build/bench/engines
mkdir -p "$engines"
reference_bin=$(settled "$build/xbf-reference" "$engines/xbf-reference")
xbf_bin=$(settled "$build/xbf" "$engines/xbf")
threaded_bin=$(settled "$build/xbf-threaded" "$engines/xbf-threaded")
[ -z "$native" ] || native=$(settled "$native" "$engines/native")

# ---- Windows: xbf.exe under Wine, in a prefix of its own kept beside the
# build, with one wineserver up for all the runs. Expected outputs get 13
# before every 10, as Windows writes them.
wine=""
win_build=${build}-windows
mingw=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
if [ "$windows" = 1 ]; then
    wine=$(command -v wine64 || command -v wine || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || true)
    wineserver=$(command -v wineserver || { [ -x /usr/lib/wine/wineserver64 ] && echo /usr/lib/wine/wineserver64; } || true)
    if [ -z "$mingw" ] || [ -z "$wine" ] || [ -z "$wineserver" ]; then
        note "no MinGW-w64 or no Wine: no Windows columns"
        wine=""
    else
        note "building xbf.exe (release) in $win_build"
        if cmake -S "$root" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DXBF_BUILD_TESTS=OFF -DXBF_REQUIRE_NATIVE=ON >/dev/null &&
            cmake --build "$win_build" -j "$(nproc 2>/dev/null || echo 2)" --target xbf xbf-threaded >/dev/null; then
            export WINEPREFIX=$win_build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
            if [ ! -d "$WINEPREFIX" ]; then
                "$wine" wineboot --init >/dev/null 2>&1 || true
                "$wineserver" -w
            fi
            "$wineserver" -p 2>/dev/null || true  # already up: the same server serves
            trap '"$wineserver" -k 2>/dev/null || true' EXIT
        else
            note "xbf.exe with native code did not build: no Windows columns"
            wine=""
        fi
    fi
fi

# ---- the classic peer: beef wraps its 8-bit cells; -s eof makes it store
# 255 at the end of input like xbf. It drops zero bytes and rewrites bytes
# above 127 on output, which none of the classic programs writes.
beef=""
if ! command -v beef >/dev/null && [ "$install" = 1 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    note "installing beef"
    export DEBIAN_FRONTEND=noninteractive
    { apt-get -o DPkg::Lock::Timeout=120 update -qq &&
        apt-get -o DPkg::Lock::Timeout=120 install -y -qq beef; } >/dev/null 2>&1 || true
fi
if command -v beef >/dev/null; then
    probe=$build/bench/probe.b
    # +[+] ends only when cells wrap at 256; then 65 is written; then the
    # end of input read as 255 and increased twice writes the byte 1.
    printf '+[+]++++++++[>++++++++<-]>+.,++.' >"$probe"
    if [ "$(timeout 10 beef -s eof "$probe" </dev/null | od -An -tu1 | tr -s ' ')" = " 65 1" ]; then
        beef=$(command -v beef)
    else
        note "beef does not wrap at 256 or store 255 at the end of input here: no beef column"
    fi
else
    note "beef is not installed: no beef column"
fi

# ---- running
scratch=$build/bench/run
mkdir -p "$scratch"
failures=0

# time_run LIMIT IN OUT EXPECTED CMD...: prints seconds, >LIMITs or WRONG.
# bench/timeit times the process alone, without the shell around it.
time_run() {
    local lim=$1 input=$2 out=$3 expected=$4 seconds status
    shift 4
    read -r seconds status < <("$build/bench/timeit" "$lim" "$input" "$out" "$@")
    if [ "$status" = limit ]; then
        echo ">${lim}s"
    elif [ "$status" != 0 ] || ! cmp -s "$out" "$expected"; then
        echo WRONG
    else
        echo "$seconds"
    fi
}

# median TIME...: the median of the times, to a tenth of a millisecond.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.4f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# runs_after_first TIME: how many runs to make of a command whose first run
# took TIME seconds: one, above --once-above; at least 15, under 0.05 s (such a run
# is over in the time the machine's jitter takes); -n otherwise.
runs_after_first() {
    if awk -v t="$1" -v o="$once_above" 'BEGIN { exit !(t > o) }'; then
        echo 1
    elif [ "$smoke" = 0 ] && awk -v t="$1" 'BEGIN { exit !(t < 0.05) }' && [ "$reps" -lt 15 ]; then
        echo 15
    else
        echo "$reps"
    fi
}

# measure LIMIT IN EXPECTED CMD...: the median of the runs of one command, or
# the first outcome that is not a time.
measure() {
    local lim=$1 input=$2 expected=$3 times=() t i n=1
    shift 3
    for ((i = 0; i < n; i++)); do
        t=$(time_run "$lim" "$input" "$scratch/out" "$expected" "$@")
        case "$t" in
            WRONG | \>*) echo "$t"; return ;;
        esac
        times+=("$t")
        [ "$i" -gt 0 ] || n=$(runs_after_first "$t")
    done
    median "${times[@]}"
}

# A row's commands, one per column: add_command COLUMN LIMIT EXPECTED CMD...
# keeps them; measure_row IN then runs them in turns, each command once a
# turn, so that every column sees the machine as it is in the same minutes
# (it swings by a factor of two between minutes), and sets t[COLUMN].
row_columns=()
declare -A row_limit=() row_expected=() row_command=()
add_command() {
    local column=$1
    row_columns+=("$column")
    row_limit[$column]=$2
    row_expected[$column]=$3
    shift 3
    row_command[$column]=$(printf '%s\x1f' "$@")
}
measure_row() {
    local input=$1 column turn busy result argv
    local -A runs=() wanted=()
    for column in "${row_columns[@]}"; do wanted[$column]=1; runs[$column]=""; done
    for ((turn = 0; ; turn++)); do
        busy=0
        for column in "${row_columns[@]}"; do
            [ "$turn" -lt "${wanted[$column]}" ] || continue
            busy=1
            IFS=$'\x1f' read -r -a argv <<<"${row_command[$column]}"
            result=$(time_run "${row_limit[$column]}" "$input" "$scratch/out" "${row_expected[$column]}" "${argv[@]}")
            case "$result" in
                WRONG | \>*) t[$column]=$result; wanted[$column]=0; continue ;;
            esac
            runs[$column]+="$result "
            [ "$turn" -gt 0 ] || wanted[$column]=$(runs_after_first "$result")
        done
        [ "$busy" = 1 ] || break
    done
    for column in "${row_columns[@]}"; do
        # shellcheck disable=SC2086  # the runs are words
        [ -n "${t[$column]:-}" ] || t[$column]=$(median ${runs[$column]})
    done
    row_columns=()
    row_limit=() row_expected=() row_command=()
}

# ratio SLOWER FASTER: how many times faster the second is than the first.
ratio() {
    case "$1$2" in
        *WRONG* | "" | *-*) echo "-"; return ;;
    esac
    case "$2" in \>*) echo "-"; return ;; esac
    awk -v a="${1#>}" -v b="$2" -v more="${1%%[0-9]*}" 'BEGIN {
        if (more == ">") { a = substr(a, 1, length(a) - 1) }
        if (b <= 0) b = 0.00005
        r = a / b
        printf "%s%s\n", more, (r >= 100 ? sprintf("%.0f", r) : r >= 10 ? sprintf("%.1f", r) : r >= 0.1 ? sprintf("%.2f", r) : sprintf("%.2g", r))
    }'
}

columns=(reference xbf)
[ -n "$native" ] && columns+=(native)
columns+=(threaded C)
[ -n "$beef" ] && columns+=(beef)
[ -n "$wine" ] && columns+=(win-native win-xbf)

# Wine's start-up: the median of five runs of an empty program, after one
# that warms the caches, taken from the Windows times before they are
# compared with the Linux ones.
wine_start=""
if [ -n "$wine" ]; then
    : >"$scratch/empty.b"
    "$wine" "$win_build/xbf.exe" "$scratch/empty.b" >/dev/null 2>&1 </dev/null || true
    wine_start=$(reps=$((reps > 5 ? reps : 5)) && measure "$limit" /dev/null "$scratch/empty.b" "$wine" "$win_build/xbf.exe" "$scratch/empty.b")
    case "$wine_start" in
        WRONG | \>*) note "xbf.exe does not run under Wine: no Windows columns"; wine=""; columns=("${columns[@]:0:${#columns[@]}-2}") ;;
    esac
fi
# less_start TIME: a Windows time without Wine's start-up, or - for a run
# shorter than the start-up, whose jitter (tens of milliseconds) would be
# all that its ratio shows.
less_start() {
    case "$1" in
        WRONG | \>* | "" | -) echo "$1" ;;
        *) awk -v t="$1" -v s="$wine_start" 'BEGIN { d = t - s; if (d < s) print "-"; else printf "%.4f\n", d }' ;;
    esac
}

header="| program | $(printf '%s | ' "${columns[@]}")"
header+="ref/xbf | C/xbf |"
[ -n "$beef" ] && header+=" beef/xbf |"
[ -n "$native" ] && header+=" ref/native | C/native | threaded/native |"
[ -n "$wine" ] && header+=" win-xbf/win-native |"
[ -n "$wine" ] && [ -n "$native" ] && header+=" win-native/native |"
rule=$(echo "$header" | sed 's/[^|]/-/g; s/--*/---/g')
rows=()

for entry in "${programs[@]}"; do
    kind=${entry%% *}
    file=${entry#* }
    name=$(basename "${file%.*}")
    expected=${file%.*}.out
    input=${file%.*}.in
    if [ ! -f "$input" ] && [ -x "$input.sh" ]; then
        "$input.sh" >"$scratch/$name.in"
        input=$scratch/$name.in
    fi
    [ -f "$input" ] || input=/dev/null
    [ -f "$expected" ] || { note "$name: no expected output ${expected#"$root"/}"; exit 2; }
    note "$name"
    declare -A t=()
    add_command reference "$limit" "$expected" "$reference_bin" "$file"
    add_command xbf "$limit" "$expected" "$xbf_bin" "$file"
    [ -z "$native" ] || add_command native "$limit" "$expected" "$native" "$file"
    add_command threaded "$limit" "$expected" "$threaded_bin" "$file"
    if [ -n "$wine" ]; then
        perl -pe 's/\n/\r\n/g' "$expected" >"$scratch/$name.crlf"
        add_command win-native "$limit" "$scratch/$name.crlf" "$wine" "$win_build/xbf.exe" "$file"
        add_command win-xbf "$limit" "$scratch/$name.crlf" "$wine" "$win_build/xbf-threaded.exe" "$file"
    fi
    flag=""
    [ "$kind" = dialect ] && flag=--dialect
    if "$build/bench/bf2c" $flag "$file" >"$scratch/$name.c" 2>"$scratch/bf2c.err" &&
        "$cc" -O2 -o "$scratch/$name.linked" "$scratch/$name.c"; then
        add_command C "$limit" "$expected" "$(settled "$scratch/$name.linked" "$scratch/$name.bin")"
    else
        note "$(cat "$scratch/bf2c.err"); no C column"
        t[C]="-"
    fi
    if [ -n "$beef" ]; then
        if [ "$kind" = classic ]; then
            add_command beef "$peer_limit" "$expected" "$beef" -s eof "$file"
        else
            t[beef]="-"
        fi
    fi
    measure_row "$input"
    row="| $name |"
    for c in "${columns[@]}"; do
        row+=" ${t[$c]} |"
        [ "${t[$c]}" = WRONG ] && { note "$name: wrong output from $c"; failures=$((failures + 1)); }
    done
    row+=" $(ratio "${t[reference]}" "${t[xbf]}") | $(ratio "${t[C]}" "${t[xbf]}") |"
    [ -z "$beef" ] || row+=" $(ratio "${t[beef]}" "${t[xbf]}") |"
    [ -z "$native" ] || row+=" $(ratio "${t[reference]}" "${t[native]}") | $(ratio "${t[C]}" "${t[native]}") | $(ratio "${t[threaded]}" "${t[native]}") |"
    [ -z "$wine" ] || row+=" $(ratio "$(less_start "${t[win-xbf]}")" "$(less_start "${t[win-native]}")") |"
    [ -z "$wine" ] || [ -z "$native" ] || row+=" $(ratio "$(less_start "${t[win-native]}")" "${t[native]}") |"
    rows+=("$row")
    unset t
done

echo
echo "Median wall-clock seconds of $reps run(s), the engines in turns (at least 15 where a run takes under 0.05s; runs above ${once_above}s once); A/B: how many times faster B is than A."
[ -z "$wine" ] || echo "win-*: under Wine, whose start-up (${wine_start}s, an empty program) is in their times and out of their ratios; - where the run is shorter than the start-up."
echo "$header"
echo "$rule"
printf '%s\n' "${rows[@]}"
if [ "$failures" -gt 0 ]; then
    note "$failures wrong output(s)"
    exit 1
fi
