#!/usr/bin/env bash
# Builds the Debian packages as a packager would (prefix /usr, Debian's build flags, warnings as
# errors), checks them with lintian, installs them, uses them (orvex-host list, the manual page,
# a method library of one's own built with find_package and with pkg-config), and purges them.
# It changes the machine: it runs only with ORVEX_SYSTEM_TESTS=1, as root, and when no orvex
# package is installed already.
# Usage: package_test.sh SOURCE_DIR SOVERSION (the libraries' SONAME version)
set -euo pipefail
if [[ ${ORVEX_SYSTEM_TESTS:-0} != 1 ]]; then
    echo "skipped: installs system packages; set ORVEX_SYSTEM_TESTS=1 to run it" >&2
    exit 77
fi
source=$(cd "$1" && pwd)
soversion=$2
# shellcheck source=tests/support/script.sh
. "$(dirname "${BASH_SOURCE[0]}")/support/script.sh"
[[ $(id -u) -eq 0 ]] || fail "must run as root (it installs and purges the packages)"
source "$source/scripts/lib/packages.sh"
for p in orvex orvex-dev orvex-dbgsym; do
    installed "$p" && fail "$p is installed already; this test will not touch it"
done
work=$(mktemp -d)
export XDG_CACHE_HOME=$work/cache  # the probe verdicts of the hosts it runs
purge() { dpkg --purge orvex-dbgsym orvex-dev orvex >/dev/null 2>&1 || true; rm -rf "$work"; }
trap purge EXIT

# A packager's build: Debian's build flags (ORVEX_DEBIAN_PACKAGE takes them from
# dpkg-buildflags, hardening on), warnings as errors.
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
      -DBUILD_TESTING=OFF -DORVEX_DEBIAN_PACKAGE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "configure failed"; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build failed"; }
if grep -q "warning:" "$work/build.log"; then
    grep "warning:" "$work/build.log"; fail "the build with Debian's flags has warnings"
fi
(cd "$work/build" && cpack >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
runtime=$(ls "$work"/build/orvex_*.deb)
dev=$(ls "$work"/build/orvex-dev_*.deb)
dbgsym=$(ls "$work"/build/orvex-dbgsym_*.ddeb)
# Reproducible: a second cpack run, seconds later and without SOURCE_DATE_EPOCH, gives the same
# bytes (the time is the last commit's).
first=$(sha256sum "$runtime" "$dev" "$dbgsym")
sleep 1
(cd "$work/build" && env -u SOURCE_DATE_EPOCH cpack >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "the second cpack failed"; }
[[ $(sha256sum "$runtime" "$dev" "$dbgsym") == "$first" ]] ||
    fail "two cpack runs gave different packages"

# lintian: no error, and only the warnings docs/packaging.md explains.
# (Its temporary files, which it leaves behind, go to the test's folder.)
TMPDIR="$work" lintian --tag-display-limit 0 "$runtime" "$dev" "$dbgsym" >"$work/lintian.log" 2>&1 ||
    true
grep -v "running with root privileges" "$work/lintian.log" || true
if grep -q "^E:" "$work/lintian.log"; then fail "lintian reports errors"; fi
expected='initial-upload-closes-no-bugs|maintainer-script-empty|package-name-doesnt-match-sonames'
if grep "^W:" "$work/lintian.log" | grep -Ev " ($expected)( |$)"; then
    fail "lintian reports warnings docs/packaging.md does not explain"
fi

# What a plugin package built against orvex-dev will depend on, and what the runtime recommends.
dpkg-deb -I "$runtime" shlibs | grep -q "orvex (>= 0.1.0)" ||
    fail "the shlibs do not ask for orvex (>= 0.1.0): $(dpkg-deb -I "$runtime" shlibs)"
[[ $(dpkg-deb -f "$runtime" Recommends) == libedit2 ]] || fail "orvex does not recommend libedit2"

dpkg -i "$runtime" "$dev" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }

# Installed where the loader looks by itself: no search path of their own. The plugin has no SONAME.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for file in /usr/bin/orvex-host /usr/lib/"$multiarch"/liborvex_kernel.so.$soversion \
            /usr/lib/"$multiarch"/liborvex_tools.so.$soversion /usr/lib/"$multiarch"/libqim_util.so.$soversion \
            /usr/lib/"$multiarch"/orvex/liborvexmethods.so; do
    if readelf -d "$file" | grep -Eq "\((RUN)?PATH\)"; then
        fail "$file has a search path: $(readelf -d "$file" | grep -E 'PATH')"
    fi
done
if readelf -d /usr/lib/"$multiarch"/orvex/liborvexmethods.so | grep -q SONAME; then
    fail "the method library has a SONAME"
fi
elves=(/usr/bin/orvex-host /usr/lib/"$multiarch"/liborvex_kernel.so.$soversion
       /usr/lib/"$multiarch"/liborvex_tools.so.$soversion /usr/lib/"$multiarch"/libqim_util.so.$soversion
       /usr/lib/"$multiarch"/orvex/liborvexmethods.so)
bash "$source/tests/hardening_check.sh" "$work/build" "${elves[@]}" || fail "hardening-check"
# Stripped, with their debug information in orvex-dbgsym under their build IDs.
dpkg -i "$dbgsym" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i orvex-dbgsym failed"; }
for file in "${elves[@]}"; do
    id=$(readelf -n "$file" | sed -n 's/.*Build ID: //p')
    debug=/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    # Read whole before grep: with pipefail, grep -q ending early would fail readelf's write.
    sections=$(readelf -S "$file")
    grep -q "\.debug_info" <<<"$sections" && fail "$file is not stripped"
    sections=$(readelf -S "$debug" 2>/dev/null || true)
    grep -q "\.debug_info" <<<"$sections" ||
        fail "$file: no debug information at $debug; orvex-dbgsym has: $(dpkg-deb -f "$dbgsym" Build-Ids)"
done
unset DISPLAY QT_QPA_PLATFORM
names=$(cd / && /usr/bin/orvex-host list 2>/dev/null) || fail "/usr/bin/orvex-host list failed"
# One name for each registrar line, in their order.
registered=$(sed -n 's/^MethodRegistrar<[A-Za-z_0-9]*> [A-Za-z_0-9]*("\([^"]*\)");$/\1/p' \
    "$source/registry/registrars.cpp")
[[ $names == "$registered" ]] || fail "/usr/bin/orvex-host list gave: $names"
man -w orvex-host >/dev/null || fail "no manual page for orvex-host"
sections=$(zcat "$(man -w orvex-host)" | sed -n 's/^\.SH //p' | tr '\n' ' ')
[[ $sections == "NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS ENVIRONMENT FILES EXIT STATUS EXAMPLES " ]] ||
    fail "the manual page's sections: $sections"
[[ -f /usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/orvex/liborvexmethods.so ]] ||
    fail "the method library is not in the private plugin folder"

# A method library of one's own, against the installed development package.
cmake -S "$source/examples/method-library" -B "$work/example" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release >"$work/example.log" 2>&1 &&
    cmake --build "$work/example" >>"$work/example.log" 2>&1 ||
    { cat "$work/example.log"; fail "the example does not build with find_package"; }
mkdir -p "$work/pc"
# shellcheck disable=SC2046
g++ -std=c++20 -shared -fPIC -fvisibility=hidden -o "$work/pc/libgreeting.so" \
    "$source/examples/method-library/greeting.cpp" $(pkg-config --cflags --libs orvex) ||
    fail "the example does not build with pkg-config"
# One that uses the tools library, linked with pkg-config's libraries and -z defs, loads; one
# linked without them fails at link time, not at load.
cat >"$work/pc/convert.cpp" <<'CPP'
#include <orvex/KStrCvt.h>
#include <orvex/MethodRegistrar.h>
#include <iostream>
namespace {
class convert : public OrvexMethod {
public:
    void invoke(MethodContext*) override {
        std::string text;
        KStrCvt::toStr(u"converted", text);
        std::cout << text << std::endl;
    }
};
MethodRegistrar<convert> registrar("NO.ORVEX.EXAMPLE.convert");
}  // namespace
CPP
# shellcheck disable=SC2046
g++ -std=c++20 -shared -fPIC -Wl,-z,defs -o "$work/pc/libconvert.so" "$work/pc/convert.cpp" \
    $(pkg-config --cflags --libs orvex) || fail "a library using KStrCvt does not link with pkg-config"
[[ $(/usr/bin/orvex-host --library "$work/pc/libconvert.so" invoke NO.ORVEX.EXAMPLE.convert \
     2>/dev/null) == converted ]] || fail "the library using KStrCvt does not load"
# Packaged by a third party, it depends on this upstream version or later.
mkdir -p "$work/pc/debian"
printf 'Source: convert\n\nPackage: convert\nArchitecture: any\n' >"$work/pc/debian/control"
depends=$(cd "$work/pc" && dpkg-shlibdeps -O libconvert.so 2>"$work/shlibdeps.log") ||
    { cat "$work/shlibdeps.log"; fail "dpkg-shlibdeps failed"; }
[[ $depends == *"orvex (>= 0.1.0)"* ]] || fail "dpkg-shlibdeps gives: $depends"
# shellcheck disable=SC2046
if g++ -std=c++20 -shared -fPIC -Wl,-z,defs -o "$work/pc/missing.so" "$work/pc/convert.cpp" \
       $(pkg-config --cflags orvex) -lorvex_kernel 2>/dev/null; then
    fail "a library missing the tools library linked"
fi
[[ $(pkg-config --cflags orvex) == "-I/usr/include" || -z $(pkg-config --cflags orvex) ]] ||
    fail "pkg-config --cflags gives $(pkg-config --cflags orvex)"

for library in "$work/example/libgreeting.so" "$work/pc/libgreeting.so"; do
    answer=$(/usr/bin/orvex-host --library "$library" invoke NO.ORVEX.EXAMPLE.greeting \
             --text name=Orvex 2>/dev/null) || fail "$library does not load"
    [[ $answer == 'result: "Hello, Orvex!"' ]] || fail "$library answers: $answer"
done

dpkg --purge orvex-dbgsym orvex-dev orvex >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge failed"; }
[[ ! -e /usr/bin/orvex-host ]] || fail "/usr/bin/orvex-host is still there after the purge"
echo "ok: $(basename "$runtime"), $(basename "$dev"), $(basename "$dbgsym"): lintian clean, installed, used, purged"
