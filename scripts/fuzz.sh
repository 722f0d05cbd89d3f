#!/bin/sh
# Runs every fuzz target for a short bounded time (CI): builds the libFuzzer
# targets with clang, ASan and UBSan in build/fuzz (TIP_FUZZ_BUILD), makes
# their seed corpora from the sample data (fuzz/make_seeds.py) and runs each
# target for TIP_FUZZ_SECONDS seconds (default 20) over its corpus, its seeds
# and its saved regression inputs. New inputs go to build/fuzz/fuzz-corpus/,
# findings to build/fuzz/fuzz-findings/ (keep each in fuzz/regressions/<target>/
# once fixed). Prints the executions per target; exits 1 when a target found
# something. The seeds are made with mtitool and vaulttool of the build
# TIP_FUZZ_TOOLS (default: built in the fuzz build itself).
#
#   scripts/fuzz.sh [target...]      (default: every target)
set -eu
cd "$(dirname "$0")/.."
SECS=${TIP_FUZZ_SECONDS:-20}
# libFuzzer's random seed; 0 picks a new one each run. CI fixes it so that a
# run goes the same way on every machine (up to how far it gets in its time).
SEED=${TIP_FUZZ_SEED:-0}
BUILD=${TIP_FUZZ_BUILD:-build/fuzz}
JOBS=$(nproc 2>/dev/null || echo 2)
TARGETS=${*:-"flat_table container_store container_table compress registry rtf filter_expr"}
TOOLS=${TIP_FUZZ_TOOLS:-$BUILD}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIP_FUZZ=ON -DTIP_TESTS=OFF \
    -DTIP_BENCH=OFF -DTIP_WERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
BUILD_TARGETS=""
[ "$TOOLS" = "$BUILD" ] && BUILD_TARGETS="mtitool vaulttool"
for t in $TARGETS; do BUILD_TARGETS="$BUILD_TARGETS fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$JOBS" --target $BUILD_TARGETS
python3 fuzz/make_seeds.py "$TOOLS" "$BUILD/fuzz-seeds"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$BUILD/fuzz-findings"
status=0
summary=""
for t in $TARGETS; do
    corpus="$BUILD/fuzz-corpus/$t"
    mkdir -p "$corpus"
    log="$BUILD/fuzz-findings/$t.log"
    # Container inputs are cut to 64 KB: the normal-page seeds (a few
    # hundred KB) would make every run twenty times slower.
    maxlen=""
    case $t in container_store) maxlen="-max_len=65536" ;; esac
    echo "== fuzz_$t for ${SECS}s"
    # shellcheck disable=SC2086
    if "$BUILD/fuzz/fuzz_$t" -max_total_time="$SECS" -seed="$SEED" -timeout=60 -rss_limit_mb=2560 -print_final_stats=1 $maxlen \
        -artifact_prefix="$BUILD/fuzz-findings/$t-" "$corpus" "$BUILD/fuzz-seeds/$t" "fuzz/regressions/$t" \
        >"$log" 2>&1; then
        result=ok
    else
        result="FOUND SOMETHING (see $log)"
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    summary="$summary$(printf '%-16s %12s executions  %s' "$t" "${runs:-?}" "$result")
"
done
printf '%s' "$summary"
exit $status
