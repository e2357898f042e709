#!/usr/bin/env bash
# The whole test suite (the corpus replays included) built with
# AddressSanitizer and UndefinedBehaviorSanitizer. Every report stops the
# process that made it, and the reports also go to files that must stay
# absent, so that a report from a child process whose status nothing checks
# cannot pass unseen either.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
ci_install "${ci_packages[@]}"

build=build-sanitize
reports="$PWD/$build/sanitizer-reports"
rm -rf "$build"
cmake -S . -B "$build" -DXBF_SANITIZE=ON -DXBF_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j4
mkdir -p "$reports"

# allocator_may_return_null keeps the loader's out-of-memory path what it is
# without the sanitizer: an allocation that fails throws. The hostile rows
# run under an address-space limit show as skipped here: the sanitizer's
# shadow memory alone needs terabytes of it. xbf_memory_tests makes the
# allocations fail from inside the process instead, and runs here as well.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
ctest --test-dir "$build" -j4 --output-on-failure

if [ -n "$(ls -A "$reports")" ]; then
  echo "sanitizer reports:" >&2
  cat "$reports"/* >&2
  exit 1
fi
echo "sanitizers: no reports"
