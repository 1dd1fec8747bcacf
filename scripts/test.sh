#!/bin/sh
# Sets up the machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOLVAR_SANITIZE=ON
cmake --build build-test -j"$(nproc)"
export XDG_RUNTIME_DIR="$(mktemp -d)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
