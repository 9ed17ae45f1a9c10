#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 in build-fuzz/ and runs each for about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DBRINDLECAP_FUZZ=ON \
  -DBRINDLECAP_DESKTOP=OFF -DBRINDLECAP_TESTS=OFF -DBRINDLECAP_BENCH=OFF \
  -DBRINDLECAP_SERVICE=OFF -DBRINDLECAP_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j8 --target fuzz_read_receipt fuzz_payload_media

for target in read_receipt payload_media; do
  corpus="build-fuzz/corpus/${target}"
  mkdir -p "${corpus}"
  seeds="fuzz/corpus/${target#read_}"
  [[ "${target}" == payload_media ]] && seeds="fuzz/corpus/media"
  echo "== fuzz_${target} for ${seconds} s"
  "build-fuzz/fuzz/fuzz_${target}" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/ "${corpus}" "${seeds}"
done
