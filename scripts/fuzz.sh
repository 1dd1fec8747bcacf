#!/bin/sh
# Builds the fuzz targets into build-fuzz/ and runs each for SECONDS (default 60): the frame codec
# (bytes from the handset), the data file loader and the GPX, KML/KMZ and GeoJSON readers (bytes from disk).
# Crash inputs land in build-fuzz/artifacts/; the corpora grow in build-fuzz/corpus-*/.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out/corpus-codec" "$out/corpus-datafile" "$out/corpus-gpx" "$out/corpus-kml" "$out/corpus-geojson" \
    "$out/artifacts"
flags="-std=c++20 -g -O1 -Wall -Wextra -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -I$root"
clang++-14 $flags "$root/fuzz/fuzz_codec.cpp" \
    "$root/link/serial_link.cpp" "$root/link/frame_codec.cpp" "$root/link/exchange.cpp" \
    "$root/link/device_commands.cpp" \
    "$root/link/link_errors.cpp" "$root/link/port_trace.cpp" "$root/link/trace_file.cpp" -o "$out/fuzz_codec"
clang++-14 $flags "$root/fuzz/fuzz_datafile.cpp" \
    "$root/app/datafile.cpp" "$root/app/exports.cpp" "$root/app/safe_file.cpp" "$root/app/text_format.cpp" \
    "$root/store/records.cpp" "$root/store/stores.cpp" -o "$out/fuzz_datafile"
clang++-14 $flags "$root/fuzz/fuzz_gpx.cpp" \
    "$root/app/gpx_reader.cpp" "$root/app/import_content.cpp" "$root/app/prefault.cpp" "$root/app/gpx_writer.cpp" "$root/app/gpx_fields.cpp" "$root/app/exports.cpp" \
    "$root/app/safe_file.cpp" "$root/app/text_format.cpp" "$root/store/cp1251.cpp" "$root/store/records.cpp" \
    "$root/store/stores.cpp" "$root/app/track_simplify.cpp" "$root/app/track_stats.cpp" \
    $(xml2-config --cflags --libs) -lGeographicLib -o "$out/fuzz_gpx"
# What the KML and GeoJSON readers share with the GPX import.
import_sources="$root/app/import_content.cpp $root/app/prefault.cpp $root/app/gpx_fields.cpp $root/app/map_text.cpp
    $root/app/exports.cpp $root/app/safe_file.cpp $root/app/text_format.cpp $root/app/track_simplify.cpp
    $root/app/track_stats.cpp $root/store/cp1251.cpp $root/store/records.cpp $root/store/stores.cpp"
clang++-14 $flags "$root/fuzz/fuzz_kml.cpp" "$root/app/kml_format.cpp" $import_sources \
    $(xml2-config --cflags --libs) -lzip -lGeographicLib -o "$out/fuzz_kml"
clang++-14 $flags "$root/fuzz/fuzz_geojson.cpp" "$root/app/geojson_format.cpp" $import_sources \
    -lGeographicLib -o "$out/fuzz_geojson"
"$out/fuzz_codec" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
    -dict="$root/fuzz/codec.dict" -artifact_prefix="$out/artifacts/" "$out/corpus-codec"
"$out/fuzz_datafile" -max_total_time="$seconds" -max_len=140000 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/" "$out/corpus-datafile" "$root/tests/data"
"$out/fuzz_gpx" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -dict="$root/fuzz/gpx.dict" -artifact_prefix="$out/artifacts/" "$out/corpus-gpx" "$root/tests/data/gpx"
"$out/fuzz_kml" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -dict="$root/fuzz/kml.dict" -artifact_prefix="$out/artifacts/" "$out/corpus-kml"
"$out/fuzz_geojson" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -dict="$root/fuzz/geojson.dict" -artifact_prefix="$out/artifacts/" "$out/corpus-geojson"
