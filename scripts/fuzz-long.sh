#!/bin/sh
# The long fuzz run: every target (or those named) for TIP_FUZZ_SECONDS
# seconds each (default 3600), one after the other at the lowest priority,
# keeping the corpora of earlier runs in build/fuzz/fuzz-corpus/. See
# scripts/fuzz.sh.
#
#   scripts/fuzz-long.sh [target...]
set -eu
cd "$(dirname "$0")/.."
TIP_FUZZ_SECONDS=${TIP_FUZZ_SECONDS:-3600} exec nice -n 19 ./scripts/fuzz.sh "$@"
