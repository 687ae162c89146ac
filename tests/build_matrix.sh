#!/usr/bin/env bash
# Builds the tree as a user or a packager would, without presets, in Release with GCC (with
# Debian's build flags, tests included, as a Debian package build takes them) and with clang,
# from scratch; fails on any compiler warning; then runs the end-to-end and loader tests in each
# build (hostile input must be handled in optimised builds too).
# Usage: build_matrix.sh SOURCE_DIR [WORK_DIR]
set -euo pipefail
source=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
# shellcheck source=tests/support/script.sh
. "$(dirname "${BASH_SOURCE[0]}")/support/script.sh"

for compiler in g++ clang++; do
    build=$work/$compiler
    rm -rf "$build"
    options=()
    [[ $compiler == g++ ]] && options=(-DORVEX_DEBIAN_PACKAGE=ON)
    echo "--- $compiler, Release, no preset ${options[*]}"
    CXX=$compiler cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}" \
        >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; fail "$compiler: configure failed"; }
    cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >"$build.log" 2>&1 ||
        { tail -50 "$build.log"; fail "$compiler: build failed"; }
    if grep -q "warning:" "$build.log"; then
        grep -A3 "warning:" "$build.log" | head -40
        fail "$compiler: the Release build has warnings"
    fi
    (cd "$build" && ctest -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --output-on-failure \
        -R '^(Host|LinuxHost|Hostile|Load|BuiltLibrary|c_host|runpath)') ||
        fail "$compiler: end-to-end tests failed in the Release build"
done
echo "ok: GCC and clang Release builds without warnings; end-to-end tests pass in both"
