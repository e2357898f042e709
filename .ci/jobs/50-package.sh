#!/usr/bin/env bash
# Packaging: the manual pages render without warnings at 80 and 72 columns
# and say what the binaries do, `cmake --install` puts exactly the binaries,
# the pages and the documents under a prefix, and the Debian package carries
# the version and the licence, installs, runs from PATH and its examples from
# where it puts them, is found by man and removes without a trace.
set -euo pipefail
cd "$(dirname "$0")/../.."

page_source=man/xbf.1
build=build-package

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
  echo "package job: needs root and apt-get (dpkg -i installs the package)" >&2
  exit 1
fi
source .ci/lib.sh
# libedit-dev: the packaged xbf-debug edits lines.
ci_install g++ cmake make groff-base man-db dpkg-dev file libedit-dev

fail() {
  echo "package job: $*" >&2
  exit 1
}

# Runs a command and fails when it writes anything to standard error.
quiet() {
  local errors
  errors=$("$@" 2>&1 >/dev/null) || fail "$* failed: ${errors}"
  [ -z "${errors}" ] || fail "$* warned: ${errors}"
}

echo "--- manual page sources"
for page in "${page_source}" man/xbf-debug.1; do
  quiet groff -t -ww -z -man "${page}"
  quiet groff -t -ww -z -mandoc "${page}"
  quiet env MANWIDTH=80 man --warnings -l "${page}"
  quiet env MANWIDTH=72 man --warnings -l "${page}"
  name=$(basename "${page}" .1)
  lexgrog "${page}" | grep -qF "\"${name} - " || fail "lexgrog finds no NAME line in ${page}"
done

echo "--- build"
rm -rf "${build}"
cmake -S . -B "${build}" -DXBF_BUILD_TESTS=OFF >/dev/null
cmake --build "${build}" -j4 --target xbf xbf-debug >/dev/null

# Every line that the binary prints for a documented example stands as a
# line of the page (in its example blocks), so the page cannot drift.
documented() {
  local line
  while IFS= read -r line; do
    [ -z "${line}" ] || grep -qxF -- "${line}" "${page_source}" ||
      fail "the page does not show this output of '$*': ${line}"
  done
}
examples=$(mktemp -d)
printf '"Hello, world!\n"<<<<<<<<<<<<<<[.>]\n' >"${examples}/hello.xbf"
printf '++++++++[>++++++++<-]>+.' >"${examples}/a.xbf"
printf '(1a2)' >"${examples}/warn.xbf"
"${build}/xbf" "${examples}/hello.xbf" | documented hello
"${build}/xbf" "${examples}/hello.xbf" -h -d -s | head -n 9 | documented hello -h -d -s
"${build}/xbf" "${examples}/a.xbf" -d | head -n 5 | documented a -d
"${build}/xbf" "${examples}/a.xbf" -d -h | sed -n 4p | documented a -d -h
"${build}/xbf" "${examples}/warn.xbf" -w | documented warn -w
rm -rf "${examples}"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${build}/CMakeCache.txt")
[ -n "${version}" ] || fail "no project version in the cache"

# What the examples folder holds, as paths under a documentation folder.
doc_files() {
  printf '%s\n' "$1/README.md" "$1/CHANGELOG.md" "$1/$2"
  (cd examples && find . -type f | sed "s|^\\./|$1/examples/|")
}

echo "--- cmake --install into a temporary prefix"
prefix=$(mktemp -d)
cmake --install "${build}" --prefix "${prefix}" >/dev/null
installed=$(cd "${prefix}" && find . ! -type d | sort)
expected=$({ printf './bin/xbf\n./bin/xbf-debug\n./share/man/man1/xbf.1\n./share/man/man1/xbf-debug.1\n'
  doc_files ./share/doc/xbf LICENSE; } | sort)
[ "${installed}" = "${expected}" ] || fail "the prefix holds:
${installed}
and should hold exactly:
${expected}"
"${prefix}/bin/xbf" examples/hello.xbf | cmp - examples/hello.out || fail "installed xbf prints the wrong text"
for page in xbf xbf-debug; do
  grep -q "^\\.TH [A-Z-]* 1 [0-9-]* \"xbf ${version}\" " "${prefix}/share/man/man1/${page}.1" ||
    fail "the footer of the installed ${page}(1) does not name version ${version}"
done
rm -rf "${prefix}"

echo "--- Debian package"
(cd "${build}" && cpack -G DEB >/dev/null)
deb=$(ls "${build}"/xbf_*.deb)
info=$(dpkg-deb --info "${deb}")
for field in Package Version Maintainer Section Description; do
  grep -q "^ ${field}: ." <<<"${info}" || fail "the package has no ${field}"
done
grep -q '^ Depends: .*libc6' <<<"${info}" || fail "the package's Depends were not computed: ${info}"
grep -qxF " Version: ${version}" <<<"${info}" || fail "the package's version is not ${version}: ${info}"
contents=$(dpkg-deb --contents "${deb}" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected=$({ printf './usr/bin/xbf\n./usr/bin/xbf-debug\n./usr/share/man/man1/xbf.1\n./usr/share/man/man1/xbf-debug.1\n'
  doc_files ./usr/share/doc/xbf copyright; } | sort)
[ "${contents}" = "${expected}" ] || fail "the package holds:
${contents}
and should hold exactly:
${expected}"

if dpkg -s xbf >/dev/null 2>&1; then
  fail "a package xbf is installed already; remove it first"
fi
trap 'dpkg -r xbf >/dev/null 2>&1 || true' EXIT

# Minimal images keep manual pages and documents off the disk with a dpkg
# path-exclude; the package's own are let in again for this install alone,
# so that they can be checked. The system's configuration stays as it is.
include=()
if grep -rqsE '^path-exclude[= ]+/usr/share/(man|doc)' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/; then
  echo "dpkg excludes manual pages or documents here: installing with --path-include for xbf's"
  include=(--path-include=/usr/share/man/man1/xbf.1 --path-include=/usr/share/man/man1/xbf-debug.1
    '--path-include=/usr/share/doc/xbf/*')
fi
dpkg "${include[@]}" -i "${deb}" >/dev/null

listed=$(dpkg -L xbf)
packaged=(/usr/bin/xbf /usr/bin/xbf-debug /usr/share/man/man1/xbf.1 /usr/share/man/man1/xbf-debug.1
  $(doc_files /usr/share/doc/xbf copyright))
for file in "${packaged[@]}"; do
  grep -qxF "${file}" <<<"${listed}" || fail "dpkg -L xbf does not list ${file}"
  [ -f "${file}" ] || fail "${file} is listed but not on disk"
done
hash -r
[ "$(command -v xbf)" = /usr/bin/xbf ] || fail "xbf on PATH is $(command -v xbf || echo nothing), not /usr/bin/xbf"
xbf examples/hello.xbf | cmp - examples/hello.out || fail "xbf from PATH prints the wrong text"
xbf examples/showcase.xbf -d | cmp - examples/showcase.out || fail "xbf from PATH prints the wrong showcase"
cmp /usr/share/doc/xbf/copyright LICENSE || fail "the copyright file is not the licence"
# The Install section's example, from where the package puts it.
xbf /usr/share/doc/xbf/examples/hello.xbf | cmp - /usr/share/doc/xbf/examples/hello.out ||
  fail "the packaged example prints the wrong text"
[ "$(man -w xbf)" = /usr/share/man/man1/xbf.1 ] || fail "man -w xbf finds $(man -w xbf 2>&1)"
quiet env MANWIDTH=80 man --warnings xbf
mandb -q -f /usr/share/man/man1/xbf.1
whatis xbf | grep -q '^xbf (1) *- run a program' || fail "whatis xbf says: $(whatis xbf 2>&1)"
[ "$(command -v xbf-debug)" = /usr/bin/xbf-debug ] || fail "xbf-debug on PATH is $(command -v xbf-debug || echo nothing)"
printf 'continue\n' >"${build}/continue.script"
session=$(xbf-debug -x "${build}/continue.script" examples/hello.xbf </dev/null)
grep -qx 'The program completed after .* steps\.' <<<"${session}" ||
  fail "xbf-debug from PATH does not run hello to its end: ${session}"
[ "$(man -w xbf-debug)" = /usr/share/man/man1/xbf-debug.1 ] || fail "man -w xbf-debug finds $(man -w xbf-debug 2>&1)"
quiet env MANWIDTH=80 man --warnings xbf-debug

dpkg -r xbf >/dev/null
trap - EXIT
hash -r
dpkg -L xbf >/dev/null 2>&1 && fail "dpkg still lists xbf after removal"
for file in "${packaged[@]}"; do
  [ ! -e "${file}" ] || fail "${file} is still there after dpkg -r"
done
[ ! -e /usr/share/doc/xbf ] || fail "/usr/share/doc/xbf is still there after dpkg -r"
! command -v xbf >/dev/null || fail "xbf is still on PATH after dpkg -r: $(command -v xbf)"
! man -w xbf >/dev/null 2>&1 || fail "man still finds xbf after dpkg -r"
echo "package job: ok (${deb##*/})"
