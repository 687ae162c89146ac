#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds the example method library against it with
# find_package, and loads it into the installed orvex-host.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR SOVERSION (the libraries' SONAME version)
set -euo pipefail
build=$1
source=$2
soversion=$3
work=$(mktemp -d)
export XDG_CACHE_HOME=$work/cache  # the probe verdicts of the hosts it runs
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in bin/orvex-host include/orvex/KOrvex.h include/orvex/MethodRegistrar.h \
         include/orvex/KExecuteDocument.h include/orvex/UtilTest.h lib*/cmake/Orvex/OrvexConfig.cmake \
         'lib*/orvex/liborvexmethods.so' "lib*/liborvex_kernel.so.$soversion" 'lib*/pkgconfig/orvex.pc'; do
    compgen -G "$prefix/$f" >/dev/null || fail "$f is not installed"
done
bash "$source/tests/runpath_test.sh" "$prefix"
# No path into the build tree survives installation.
if readelf -d "$prefix"/bin/orvex-host "$prefix"/lib*/*.so* "$prefix"/lib*/orvex/*.so |
    grep -E 'R(UN)?PATH' | grep -q "$build"; then
    fail "an installed file still points into the build tree"
fi

# The package names only what each library needs: the tools and the utility library need no Qt.
if grep -h 'IMPORTED_LINK_DEPENDENT_LIBRARIES' "$prefix"/lib*/cmake/Orvex/OrvexTargets-*.cmake |
    grep -q 'Qt6'; then
    fail "the CMake package gives a library a Qt dependency it does not have"
fi
# The installed host works from its prefix alone, wherever it is.
mv "$prefix" "$work/moved"
prefix=$work/moved
unset LD_LIBRARY_PATH DISPLAY QT_QPA_PLATFORM
names=$(cd / && "$prefix/bin/orvex-host" list 2>/dev/null)
[[ $(wc -l <<<"$names") -eq 5 && $(head -n1 <<<"$names") == NO.ORVEX.ZEL.executeDoc ]] ||
    fail "installed orvex-host list gave: $names"

# A method library of one's own, out of tree.
cmake -S "$source/examples/method-library" -B "$work/example" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "the example does not configure"; }
cmake --build "$work/example" >"$work/build.log" || { cat "$work/build.log"; fail "the example does not build"; }
library=$work/example/libgreeting.so

listed=$("$prefix/bin/orvex-host" --no-default-libraries --library "$library" list)
[[ $listed == NO.ORVEX.EXAMPLE.greeting ]] || fail "the example lists: $listed"
answer=$("$prefix/bin/orvex-host" --library "$library" invoke NO.ORVEX.EXAMPLE.greeting --text name=Orvex)
# ORVEX_METHOD_PATH finds it too, after the default library.
listed=$(ORVEX_METHOD_PATH="$work/nowhere::$(dirname "$library")" "$prefix/bin/orvex-host" list)
[[ $(tail -n1 <<<"$listed") == NO.ORVEX.EXAMPLE.greeting && $(wc -l <<<"$listed") -eq 6 ]] ||
    fail "ORVEX_METHOD_PATH lists: $listed"
[[ $answer == 'result: "Hello, Orvex!"' ]] || fail "the example answers: $answer"
echo "ok: installed, moved, built the example with find_package, loaded it"
