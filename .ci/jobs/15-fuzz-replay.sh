#!/usr/bin/env bash
# The saved fuzz corpus replayed through the replay mains (gcc, ASan and
# UBSan), then every target fuzzed with clang's libFuzzer for a short while
# from that corpus, each from a fixed seed so that a run can be repeated.
# Without libFuzzer the job fails rather than pass on the replay alone. New
# inputs stay in the build directory; a crash or a failed check fails the job
# and leaves its input there.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
ci_install g++ cmake make clang libclang-rt-dev

targets=$(basename -s .cpp fuzz/*_fuzz.cpp)
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

replay=build-fuzz-replay
rm -rf "$replay"
cmake -S . -B "$replay" -DXBF_SANITIZE=ON -DXBF_WERROR=ON -DXBF_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
for t in $targets; do
  cmake --build "$replay" -j4 --target "$t" >/dev/null
  echo "$t: $("$replay/fuzz/$t" "fuzz/corpus/$t")"
done

command -v clang++ >/dev/null || { echo "fuzz job: no clang++ (Debian: clang, libclang-rt-dev)" >&2; exit 1; }
if ! probe=$(echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
  clang++ -fsanitize=fuzzer -x c++ - -o "$replay/libfuzzer-probe" 2>&1); then
  echo "fuzz job: clang++ cannot link libFuzzer (Debian: libclang-rt-dev):" >&2
  echo "$probe" >&2
  exit 1
fi

seconds=${XBF_FUZZ_SECONDS:-30}
seed=${XBF_FUZZ_SEED:-20240611}
fuzz=build-fuzz
rm -rf "$fuzz"
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -DXBF_FUZZ=ON -DXBF_WERROR=ON -DXBF_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$fuzz" -j4 >/dev/null
pids=()
for t in $targets; do
  work="$fuzz/run/$t"
  mkdir -p "$work/corpus"
  cp "fuzz/corpus/$t"/* "$work/corpus/"
  "$fuzz/fuzz/$t" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1 &
  pids+=($!)
done
failed=0
i=0
for t in $targets; do
  if wait "${pids[$i]}"; then
    echo "$t: $(grep -m1 -E '^#[0-9]+[[:space:]]+DONE' "$fuzz/run/$t/log" || tail -1 "$fuzz/run/$t/log")"
  else
    echo "$t: FAILED" >&2
    tail -40 "$fuzz/run/$t/log" >&2
    failed=1
  fi
  i=$((i + 1))
done
exit "$failed"
