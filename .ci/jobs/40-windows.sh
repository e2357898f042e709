#!/usr/bin/env bash
# Windows: cross-builds xbf.exe with MinGW-w64, its native engine included,
# and runs the CLI table, the Windows-only cases and the bundled examples
# under Wine against xbf.exe (native code), xbf-threaded.exe and
# xbf-reference.exe. The cases are run by the Linux test binary, which
# starts the .exe through the launcher built beside it (see
# docs/windows.md). Then the engines' own tests run in-process under Wine:
# the native engine's code, its fallback when executable memory is refused,
# and the differential test's generated programs.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib.sh
ci_install --no-install-recommends "${ci_packages[@]}" googletest libxbyak-dev g++-mingw-w64-x86-64-posix wine64 locales
# A double-byte ANSI code page for the code-page cases: Wine takes cp932
# from this locale.
if [ "$(id -u)" = 0 ] && ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  localedef -i ja_JP -c -f UTF-8 ja_JP.UTF-8
fi

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
[ -x "$wine" ] && [ -x "$wineserver" ] || { echo "wine not found" >&2; exit 1; }

rm -rf build-windows build-windows-host
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DXBF_WERROR=ON \
  -DXBF_REQUIRE_NATIVE=ON | grep 'xbf engine'
cmake --build build-windows -j4
cmake -S . -B build-windows-host -DXBF_WERROR=ON >/dev/null
cmake --build build-windows-host -j4 --target xbf_tests

# A throw-away Wine prefix, headless (no display needed), without the Mono
# and Gecko installers, and one wineserver kept up for all the runs.
prefix=$(mktemp -d)
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
"$wine" wineboot --init >/dev/null 2>&1 || true
"$wineserver" -w
"$wineserver" -p

# The table's file names and arguments are UTF-8 on this side; C.UTF-8 keeps
# Wine's ANSI code page at 1252. Cases that need another locale set their own.
export LC_ALL=C.UTF-8 XBF_TEST_HOST=windows
export XBF_TEST_LAUNCHER="$wine $PWD/build-windows/tests/windows/xbf-launch.exe"
for exe in xbf.exe xbf-threaded.exe xbf-reference.exe; do
  echo "--- $exe under Wine"
  XBF_TEST_BINARY="$PWD/build-windows/$exe" ./build-windows-host/tests/xbf_tests \
    --gtest_filter='Table/Cli.*:Examples.*' --gtest_brief=1
done
echo "--- xbf-engine-tests.exe under Wine"
"$wine" build-windows/tests/windows/xbf-engine-tests.exe --gtest_brief=1
