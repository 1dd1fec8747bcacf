#!/bin/sh
# Sets up the machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test and each benchmark briefly; then runs the procedures that share the handset store across
# threads under ThreadSanitizer and the fuzz targets for a short while.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs="$(nproc)"
export XDG_RUNTIME_DIR="$(mktemp -d)"
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOLVAR_SANITIZE=ON
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

# Each benchmark once, briefly, so that none of them rots: the figures go to the log and no goal is checked
# (this build is sanitized, so its figures say nothing about speed).
./build-test/bench/bench_files --benchmark_min_time=0.01
./build-test/bench/bench_sync --unpaced-only
./build-test/bench/bench_draw --runs 1
./build-test/bench/bench_hit --quick
./build-test/bench/bench_profile --runs 3
./build-test/bench/bench_undo
./build-test/bench/bench_bounds --quick
./build-test/bench/bench_stats --benchmark_min_time=0.01
./build-test/bench/bench_dem_zip
./build-test/bench/bench_simplify --benchmark_min_time=0.01

# The handset's procedures on their worker threads under ThreadSanitizer: the whole end-to-end suite, so
# that a new suite (the line tests, say) is never left out.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOLVAR_TSAN=ON -DMOLVAR_BENCH=OFF -DMOLVAR_GUI=OFF
cmake --build build-tsan -j"$jobs" --target test_e2e
# The Ctrl+C table depends on when a signal lands, which ThreadSanitizer can put off under load; it runs
# in the sanitized suite above. Only test_e2e is built here: the other programs' placeholders are skipped.
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
    -E '(_NOT_BUILT$|^CliHandsetTest\.CtrlCAtAnyMomentEndsTheSession$)'

# Keep the fuzz targets (codec, data file and every reader of the table of formats) building and run each
# briefly; scripts/fuzz.sh SECONDS runs them longer.
./scripts/fuzz.sh 20
