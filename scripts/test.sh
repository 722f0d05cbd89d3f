#!/bin/sh
# Sets up the machine, builds everything and runs the whole test suite,
# then once more in an AddressSanitizer + UndefinedBehaviorSanitizer build.
# Our own builds treat warnings as errors; a plain Release build (-O3, the
# packagers' choice) is built too, since the optimiser finds warnings of its own.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh

JOBS=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIP_WERROR=ON
cmake --build build/release -j "$JOBS"
ctest --test-dir build/release --output-on-failure -j "$JOBS"

# Release build: the program and its tools, warning-free at -O3.
cmake -S . -B build/release-O3 -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIP_WERROR=ON -DTIP_TESTS=OFF -DTIP_BENCH=OFF
cmake --build build/release-O3 -j "$JOBS"

# Sanitizer run: tests only, no benchmarks.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIP_SANITIZE=ON -DTIP_BENCH=OFF -DTIP_WERROR=ON
cmake --build build/asan -j "$JOBS"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build/asan --output-on-failure -j "$JOBS"

# Fuzzing: every libFuzzer target for 20 s over its seeds and saved inputs
# (a clang build of the fuzz targets only; seeds made with the tools above).
TIP_FUZZ_SECONDS=20 TIP_FUZZ_SEED=1 TIP_FUZZ_TOOLS=build/release ./scripts/fuzz.sh
