#!/usr/bin/env bash
# Resource bounds of the xbf binaries, measured side by side in one run:
# start-up time against /bin/true, peak memory against program size,
# translation time per MiB of program, and memory over a long run. Prints
# Markdown tables.
#
#   bench/resources.sh [BUILD_DIR]     (default: build)
#
# Needs GNU time (/usr/bin/time, Debian package "time"). Generated programs
# go to a temporary directory that is removed at the end.
set -euo pipefail
build=${1:-build}
binaries=("$build/xbf" "$build/xbf-reference")
for b in "${binaries[@]}"; do [ -x "$b" ] || { echo "no $b: build first" >&2; exit 1; }; done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
# printf-formats the awk expression $2 with the format $1.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
names() { for b in "${binaries[@]}"; do printf ' %s |' "$(basename "$b")"; done; }
rule() { for _ in "${binaries[@]}"; do printf -- ' ---: |'; done; }

# A program of $2 bytes made of the pattern $3, repeated ("yes" ends by
# SIGPIPE, hence the "|| true").
make_program() { yes "$3" | tr -d '\n' | head -c "$2" >"$work/$1" || true; }

# Wall seconds for $1 runs of the command.
repeat_seconds() {
  local n=$1 start
  shift
  start=$(now)
  for ((i = 0; i < n; i++)); do "$@" >/dev/null 2>&1 </dev/null || true; done
  echo "$(( $(now) - start ))"
}

echo "## Start-up"
echo
runs=500
: >"$work/empty.xbf"
true_ns=$(repeat_seconds $runs /bin/true)
echo "| $runs runs of | wall per run | against /bin/true |"
echo "| --- | ---: | ---: |"
echo "| /bin/true | $(calc %.2f "$true_ns / $runs / 1000000") ms | 1.00 |"
for b in "${binaries[@]}"; do
  ns=$(repeat_seconds $runs "$b" "$work/empty.xbf")
  echo "| $(basename "$b"), empty program | $(calc %.2f "$ns / $runs / 1000000") ms | $(calc %.2f "$ns / $true_ns") |"
done
echo

# Programs that run in one pass: every byte is looked at once.
kinds=("comments:a" "straight-line:+>-<" "string-literals:\"abc\"" "skipped-loops:[-]")
sizes_mib=(0 16 64 256)

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null </dev/null | tail -1; }

echo "## Peak memory (max RSS) by program size"
echo
printf '| program | MiB |%s\n' "$(names)"
printf '| --- | ---: |%s\n' "$(rule)"
declare -A peak
for kind in "${kinds[@]}"; do
  name=${kind%%:*} pattern=${kind#*:}
  for mib in "${sizes_mib[@]}"; do
    make_program p.xbf $((mib << 20)) "$pattern"
    row="| $name | $mib |"
    for b in "${binaries[@]}"; do
      kib=$(peak_kib "$b" "$work/p.xbf")
      peak["$name/$mib/$b"]=$kib
      row+=" $((kib / 1024)) MiB |"
    done
    echo "$row"
  done
done
echo
echo "Bytes of peak memory per program byte, from the 16 MiB and 256 MiB programs:"
echo
printf '| program |%s\n' "$(names)"
printf '| --- |%s\n' "$(rule)"
for kind in "${kinds[@]}"; do
  name=${kind%%:*}
  row="| $name |"
  for b in "${binaries[@]}"; do
    row+=" $(calc %.2f "(${peak[$name/256/$b]} - ${peak[$name/16/$b]}) / (240 * 1024)") |"
  done
  echo "$row"
done
echo

echo "## Time per MiB of program (load, translate, run once through)"
echo
printf '| program |%s\n' "$(names)"
printf '| --- |%s\n' "$(rule)"
for kind in "${kinds[@]}"; do
  name=${kind%%:*} pattern=${kind#*:}
  make_program p.xbf $((64 << 20)) "$pattern"
  row="| $name |"
  for b in "${binaries[@]}"; do
    base=$(repeat_seconds 3 "$b" "$work/empty.xbf")
    ns=$(repeat_seconds 3 "$b" "$work/p.xbf")
    row+=" $(calc %.1f "($ns - $base) / 3 / 64 / 1000000") ms |"
  done
  echo "$row"
done
echo

echo "## Memory over a long run"
echo
# Endless: a loop that stores literals, writes and reads the end of the
# input on every pass, so that nothing the run does can pile up unseen.
printf '%s' '+[>(65535)"literal"<<<<<<<<<.,<]' >"$work/endless.xbf"
samples=(1 2 4 8)
printf '| seconds run |%s\n' "$(names)"
printf '| ---: |%s\n' "$(rule)"
declare -A rss
for b in "${binaries[@]}"; do
  "$b" "$work/endless.xbf" >/dev/null </dev/null &
  pid=$!
  elapsed=0
  for s in "${samples[@]}"; do
    sleep $((s - elapsed))
    elapsed=$s
    rss["$s/$b"]=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
done
for s in "${samples[@]}"; do
  row="| $s |"
  for b in "${binaries[@]}"; do row+=" ${rss[$s/$b]} KiB |"; done
  echo "$row"
done
