#!/bin/sh
# Starts the program in the sample issue folder that the build lays out
# (program and issue tables side by side), against the sample bases and
# the sample registry that announces them.
#
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY set) there are no
# windows to show: the command line tipstrove-cli does the same work on the
# same issue and bases instead (the bases, a dry run of the update, the update,
# a title search), and says so.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/release}
ISSUE="$BUILD/issue"
CLI="$BUILD/tools/tipstrove-cli/tipstrove-cli"
headless=no
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then headless=yes; fi

if [ "$headless" = yes ]; then
    if [ ! -x "$CLI" ] || [ ! -f "$ISSUE/News.mti" ]; then
        echo "run-sample: $CLI or the issue tables in $ISSUE are missing; build first" >&2
        exit 1
    fi
elif [ ! -x "$ISSUE/tipstrove" ]; then
    echo "run-sample: $ISSUE/tipstrove is missing; build first" >&2
    exit 1
fi
# A fresh copy of the sample bases for every run, so that an update can be tried again.
if [ -d "$BUILD/sample-bases" ]; then
    rm -rf "$BUILD/run-bases"
    cp -r "$BUILD/sample-bases" "$BUILD/run-bases"
fi
if [ -f "$BUILD/run-bases/sample.reg" ]; then
    export TIPSTROVE_REGISTRY="$(cd "$BUILD/run-bases" && pwd)/sample.reg"
fi

if [ "$headless" = no ]; then
    cd "$ISSUE"
    exec ./tipstrove "$@"
fi

echo "run-sample: no display (DISPLAY and WAYLAND_DISPLAY are not set), so no windows:"
echo "run-sample: running tipstrove-cli on the sample issue ($ISSUE) and the sample bases ($BUILD/run-bases) instead."
CLI=$(cd "$(dirname "$CLI")" && pwd)/tipstrove-cli
cd "$ISSUE"
status=0
run() {
    echo
    echo "\$ tipstrove-cli $*"
    "$CLI" "$@" || { rc=$?; echo "(exit status $rc)"; [ "$status" -ne 0 ] || status=$rc; }
}
run bases
run update --dry-run --summary
run update --summary
run search Half
exit $status
