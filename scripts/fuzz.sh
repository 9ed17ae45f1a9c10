#!/usr/bin/env bash
# Builds the fuzz targets with the clang of scripts/toolchain.sh in build-fuzz/ and runs each for
# the given number of seconds (default 60), then prints each target's run count and whether it
# found anything.
# Exits non-zero when a target crashed, hung, ran out of memory or drew a sanitizer report.
#   scripts/fuzz.sh [seconds]      FUZZ_TARGETS="fuzz_ppm fuzz_minisign" to run only some
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/toolchain.sh

seconds="${1:-60}"
# target, largest input (bytes: the reader's own limit where it has one), dictionaries (fuzz/dict)
table=(
  "fuzz_read_receipt 4096 -"
  "fuzz_payload_media 8192 -"
  "fuzz_update_manifest 32768 json,update_manifest"  # the manifest download limit
  "fuzz_minisign 4096 -"
  "fuzz_resource_requests 20480 resource_requests"   # past the 16 KiB header limit
  "fuzz_ppm 65536 -"
  "fuzz_ffmpeg_progress 8192 -"
  "fuzz_sent_record 65536 json,sent_record"
  "fuzz_command_args 266240 json,command_args"       # a 64 KiB chunk as a JSON array
  "fuzz_service_input 65537 json,service_input"      # the body and frame limit, and the selector
)
wanted="${FUZZ_TARGETS:-}"

cc="clang-${BRINDLECAP_CLANG_VERSION}"
cxx="clang++-${BRINDLECAP_CLANG_VERSION}"
if ! command -v "${cxx}" >/dev/null; then
  echo "fuzz.sh: ${cxx} is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
# A build folder configured with another compiler starts over (its working corpus is kept).
if [[ -f build-fuzz/CMakeCache.txt ]] &&
  ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*/${cxx}\$" build-fuzz/CMakeCache.txt; then
  rm -rf build-fuzz/CMakeCache.txt build-fuzz/CMakeFiles
fi
CC="${cc}" CXX="${cxx}" cmake -S . -B build-fuzz -G Ninja -DBRINDLECAP_FUZZ=ON \
  -DBRINDLECAP_DESKTOP=OFF -DBRINDLECAP_TESTS=OFF -DBRINDLECAP_BENCH=OFF \
  -DBRINDLECAP_SERVICE=ON -DBRINDLECAP_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLECAP_UPDATE_PUBKEY= >/dev/null
targets=()
for row in "${table[@]}"; do
  read -r target _ _ <<<"${row}"
  [[ -z "${wanted}" || " ${wanted} " == *" ${target} "* ]] && targets+=("${target}")
done
cmake --build build-fuzz -j"${FUZZ_BUILD_JOBS:-8}" --target "${targets[@]}"

# A UBSan report stops the run like a crash, so its input is kept.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:${UBSAN_OPTIONS}}"
summary=()
failed=0
for row in "${table[@]}"; do
  read -r target max_len dicts <<<"${row}"
  [[ -z "${wanted}" || " ${wanted} " == *" ${target} "* ]] || continue
  name="${target#fuzz_}"
  corpus="build-fuzz/corpus/${name}"
  artifacts="build-fuzz/artifacts/${name}/"
  log="build-fuzz/logs/${name}.log"
  mkdir -p "${corpus}" "${artifacts}" "$(dirname "${log}")" build-fuzz/dict
  dict=()
  if [[ "${dicts}" != - ]]; then
    for d in ${dicts//,/ }; do cat "fuzz/dict/${d}.dict"; done >"build-fuzz/dict/${name}.dict"
    dict=(-dict="build-fuzz/dict/${name}.dict")
  fi
  echo "== ${target} for ${seconds} s"
  status=0
  # New inputs go to the working corpus; the seeds under fuzz/corpus stay as they are.
  "build-fuzz/fuzz/${target}" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len}" "${dict[@]}" -print_final_stats=1 -artifact_prefix="${artifacts}" \
    "${corpus}" "fuzz/corpus/${name}" 2>&1 | tee "${log}" || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -n 1)"
  found="nothing found"
  if [[ ${status} -ne 0 ]] || grep -qE '^(==[0-9]+==ERROR|SUMMARY: |.*runtime error:)' "${log}"; then
    failed=1
    kind="$(grep -oE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer): [a-z-]+|runtime error|deadly signal|timeout|out-of-memory' "${log}" | head -n 1)"
    found="FOUND ${kind:-a failure} (exit ${status}; inputs in ${artifacts}, log ${log})"
  fi
  summary+=("${target}: ${runs:-0} runs in ${seconds} s, ${found}")
done

echo "== summary"
for line in "${summary[@]}"; do
  echo "== ${line}"
done
exit "${failed}"
