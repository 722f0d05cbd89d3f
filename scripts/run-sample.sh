#!/bin/sh
# Starts the program in the sample issue folder that the build lays out
# (program and issue tables side by side), against the sample bases and
# the sample registry that announces them.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/release}
ISSUE="$BUILD/issue"
if [ ! -x "$ISSUE/tipstrove" ]; then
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
cd "$ISSUE"
exec ./tipstrove "$@"
