#!/usr/bin/env bash
# scripts/run and scripts/test refuse early, before installing or building anything: run without a
# display, and run with sudo. Stand-ins for cmake, apt-get and sudo report it if they are reached.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
for tool in cmake ctest apt-get sudo dpkg dpkg-query; do
    printf '#!/bin/sh\necho "%s was run" >&2\nexit 1\n' "$tool" >"$stubs/$tool"
    chmod +x "$stubs/$tool"
done

passes=0
failures=0
# check NAME SCRIPT EXPECTED [env arguments...]
check() {
    local name=$1 script=$2 expected=$3
    shift 3
    local out status
    out=$(env "$@" PATH="$stubs:$PATH" "$root/scripts/$script" 2>&1)
    status=$?
    if [ $status -eq 1 ] && [[ $out == *"$expected"* ]] && [[ $out != *" was run"* ]] &&
        [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ]; then
        echo "PASS: $name"
        passes=$((passes + 1))
    else
        echo "FAIL: $name (exit $status): $out"
        failures=$((failures + 1))
    fi
}

check "run, no display" run "needs a graphical session" -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u SUDO_USER
check "run, X display nobody serves" run "DISPLAY=:4711," -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u SUDO_USER \
    DISPLAY=:4711
check "run, Wayland display that is not there" run "WAYLAND_DISPLAY=halvarune-nowhere)" -u DISPLAY -u QT_QPA_PLATFORM -u SUDO_USER \
    WAYLAND_DISPLAY=halvarune-nowhere XDG_RUNTIME_DIR="$stubs"
if [ "$(id -u)" -eq 0 ]; then
    check "run, with sudo" run "run it as alice, not with sudo" SUDO_USER=alice DISPLAY=:4711
    check "test, with sudo" test "run it as alice, not with sudo" SUDO_USER=alice
fi
echo "$passes passed, $failures failed"
exit $((failures > 0))
