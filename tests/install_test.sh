#!/usr/bin/env bash
# Checks that the build folder is no package of Orvex, installs the build into a fresh prefix,
# builds the example method library against it with find_package, and loads it into the installed
# orvex-host.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR SOVERSION [SANITIZERS] (the libraries' SONAME
# version; the build's -fsanitize= list)
set -euo pipefail
build=$(cd "$1" && pwd)
source=$2
soversion=$3
sanitize=${4:-}  # the build's ORVEX_SANITIZE, for the libraries it builds against the installation
work=$(mktemp -d)
export XDG_CACHE_HOME=$work/cache  # the probe verdicts of the hosts it runs
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/support/script.sh
. "$(dirname "${BASH_SOURCE[0]}")/support/script.sh"

# A tiny project that looks for Orvex where CMAKE_PREFIX_PATH points, and nowhere else.
mkdir "$work/probe"
cat >"$work/probe/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)
find_package(Orvex QUIET NO_PACKAGE_ROOT_PATH NO_CMAKE_ENVIRONMENT_PATH NO_SYSTEM_ENVIRONMENT_PATH
             NO_CMAKE_PACKAGE_REGISTRY NO_CMAKE_SYSTEM_PATH NO_CMAKE_SYSTEM_PACKAGE_REGISTRY)
message(STATUS "Orvex: found=${Orvex_FOUND} methods=${ORVEX_METHOD_LIBRARY_DIR}")
EOF
probe() {  # PREFIX: the probe's line
    rm -rf "$work/probe/build"
    cmake -S "$work/probe" -B "$work/probe/build" -G Ninja -DCMAKE_PREFIX_PATH="$1" \
        >"$work/probe.log" 2>&1 || { cat "$work/probe.log"; fail "the probe does not configure"; }
    sed -n 's/^-- Orvex: //p' "$work/probe.log"
}

# The build folder is no package: find_package finds nothing there, and pkg-config's file is
# only in the installed tree.
[[ $(probe "$build") == "found=0 methods=" ]] || fail "find_package found Orvex in the build folder"
[[ ! -e $build/orvex.pc ]] || fail "the build folder has an orvex.pc at its top"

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
# shellcheck source=/dev/null
source "$build/tests/expected/expected_methods.sh"
names=$(cd / && "$prefix/bin/orvex-host" list 2>/dev/null)
[[ $names == "$(printf '%s\n' "${expectedMethods[@]}")" ]] ||
    fail "installed orvex-host list gave: $names"

# The installed package is found where the build folder's was not, and names the moved host's
# default folder.
found=$(probe "$prefix")
[[ $found == "found=1 methods=$(echo "$prefix"/lib*/orvex)" ]] ||
    fail "find_package in the moved prefix gives: $found"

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
[[ $listed == "$(printf '%s\n' "${expectedMethods[@]}" NO.ORVEX.EXAMPLE.greeting)" ]] ||
    fail "ORVEX_METHOD_PATH lists: $listed"
[[ $answer == 'result: "Hello, Orvex!"' ]] || fail "the example answers: $answer"

# Its INSTALL puts it into the moved host's default folder, where the host finds it with no
# option; it finds the libraries it links one folder up.
cmake --install "$work/example" >"$work/example-install.log"
installed=$(echo "$prefix"/lib*/orvex/libgreeting.so)
[[ -f $installed ]] ||
    fail "the example is not installed into the default folder: $(cat "$work/example-install.log")"
readelf -d "$installed" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\.\]' ||
    fail "the installed example has no RUNPATH \$ORIGIN/.."
listed=$(cd / && "$prefix/bin/orvex-host" list 2>/dev/null)
[[ $listed == "$(printf '%s\n' NO.ORVEX.EXAMPLE.greeting "${expectedMethods[@]}")" ]] ||
    fail "the installed host with the installed example lists: $listed"
# A library that keeps the instance of its call in every way C++ makes an object from
# instance(), and reads each kept handle when the host destroys it, after the host's own handle
# and the call's context are gone; built with the build's sanitizers, so that a handle that
# dangles is a report, not luck.
flags=${sanitize:+-fsanitize=$sanitize -fno-omit-frame-pointer}
cmake -S "$source/tests/sdk/keeps-handles" -B "$work/keeps" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" >"$work/keeps-configure.log" ||
    { cat "$work/keeps-configure.log"; fail "the keeping library does not configure"; }
cmake --build "$work/keeps" >"$work/keeps-build.log" ||
    { cat "$work/keeps-build.log"; fail "the keeping library does not build"; }
for mode in invoke shell; do
    status=0
    if [[ $mode == invoke ]]; then
        "$prefix/bin/orvex-host" --library "$work/keeps/libkeeps.so" invoke NO.ORVEX.TEST.keeps \
            --int age=42 >"$work/keeps.out" 2>"$work/keeps.err" || status=$?
    else
        printf 'int age 42\ninvoke NO.ORVEX.TEST.keeps\nint age 43\ninvoke NO.ORVEX.TEST.keeps\n' |
            "$prefix/bin/orvex-host" --library "$work/keeps/libkeeps.so" shell \
            >"$work/keeps.out" 2>"$work/keeps.err" || status=$?
    fi
    [[ $status -eq 0 ]] || { cat "$work/keeps.err"; fail "$mode: the host kept handles badly (status $status)"; }
    want=$([[ $mode == invoke ]] && echo "kept: 42 42 42 42 42 42" || echo "kept: 43 43 43 43 43 43")
    grep -qx "$want" "$work/keeps.err" ||
        { cat "$work/keeps.err"; fail "$mode: the kept handles read: $(grep kept: "$work/keeps.err")"; }
done
# A host of its own lends an ordinary instance and lets it go: the six handles the method kept
# hold it (the thread's, moved, counted anyway), and still read it when the method goes.
"$work/keeps/lender" "$work/keeps/libkeeps.so" >"$work/lender.out" 2>"$work/lender.err" ||
    { cat "$work/lender.err"; fail "the lender's host failed"; }
[[ $(cat "$work/lender.out") == "handles after the call: 7" ]] ||
    fail "after the call, the lender's instance has: $(cat "$work/lender.out")"
grep -qx "kept: 42 42 42 42 42 42" "$work/lender.err" ||
    { cat "$work/lender.err"; fail "the handles kept from the lender's context read badly"; }
echo "ok: the build folder is no package; installed, moved, built the example with find_package,"\
     "loaded it, installed it where the host finds it; handles kept in every form stay valid"
