#!/bin/sh
# Sets up the machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test; then runs the procedures that share the handset store across threads under ThreadSanitizer
# and the fuzz targets for a short while.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs="$(nproc)"
export XDG_RUNTIME_DIR="$(mktemp -d)"
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOLVAR_SANITIZE=ON
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOLVAR_TSAN=ON -DMOLVAR_BENCH=OFF -DMOLVAR_GUI=OFF
cmake --build build-tsan -j"$jobs" --target test_e2e
# The Ctrl+C table depends on when a signal lands, which ThreadSanitizer can put off under load; it runs
# in the sanitized suite above.
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
    -R '^(SyncTest|UploadTest|ChangesTest|ConcurrentReaderTest|CliHandsetTest)\.' \
    -E '^CliHandsetTest\.CtrlCAtAnyMomentEndsTheSession$'

# Keep the fuzz targets (codec, data file, GPX reader) building and run each briefly; scripts/fuzz.sh
# SECONDS runs them longer.
./scripts/fuzz.sh 20
