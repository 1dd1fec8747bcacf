#!/bin/sh
# Builds the frame codec fuzz target into build-fuzz/ and runs it for SECONDS (default 60).
# Crash inputs land in build-fuzz/artifacts/; the corpus grows in build-fuzz/corpus/.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out/corpus" "$out/artifacts"
clang++-14 -std=c++20 -g -O1 -Wall -Wextra \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer \
    -I"$root" "$root/fuzz/fuzz_codec.cpp" \
    "$root/link/serial_port.cpp" "$root/link/frame_codec.cpp" "$root/link/device_commands.cpp" \
    "$root/link/link_errors.cpp" \
    -o "$out/fuzz_codec"
exec "$out/fuzz_codec" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
    -dict="$root/fuzz/codec.dict" -artifact_prefix="$out/artifacts/" "$out/corpus"
