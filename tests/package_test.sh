#!/usr/bin/env bash
# Builds the Debian package and checks its contents; as root, also installs it, runs
# /usr/bin/orvex-host list and removes it again.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
if [[ ${ORVEX_SYSTEM_TESTS:-0} != 1 ]]; then
    echo "skipped: installs system packages; set ORVEX_SYSTEM_TESTS=1 to run it" >&2
    exit 77
fi
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log") ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/orvex-host ./usr/lib/liborvexmethods.so ./usr/lib/liborvex_kernel.so \
         ./usr/include/orvex/KOrvex.h ./usr/lib/cmake/Orvex/OrvexConfig.cmake; do
    grep -qx -- "$f" <<<"$contents" || fail "$f is not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libqt6widgets6 <<<"$depends" || fail "no Qt runtime in Depends: $depends"
echo "ok: $(basename "$deb"), Depends: $depends"

installed() { dpkg-query -W -f='${Status}' orvex 2>/dev/null | grep -q "install ok installed"; }
if [[ $(id -u) -eq 0 ]] && ! installed; then
    dpkg -i "$deb" >"$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
    status=0
    names=$(env -u DISPLAY -u QT_QPA_PLATFORM /usr/bin/orvex-host list 2>/dev/null) || status=$?
    dpkg --purge orvex >>"$work/dpkg.log"
    [[ $status -eq 0 && $(wc -l <<<"$names") -eq 5 ]] || fail "/usr/bin/orvex-host list gave: $names"
    echo "ok: installed the package, /usr/bin/orvex-host list works, removed it"
fi
