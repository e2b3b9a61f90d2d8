#!/usr/bin/env bash
# Builds the decoders' libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each one. A crash, a sanitizer report or a
# read outside the input stops the run with a non-zero exit and leaves the input that caused it
# in build/fuzz/artifacts/.
#   scripts/fuzz.sh --smoke        about 20 s per target (the test command uses this)
#   scripts/fuzz.sh [SECONDS]      SECONDS per target, 600 when not given; the corpus found is
#                                  kept in build/fuzz/corpus/ and grows from run to run
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
if [ "${1:-}" = "--smoke" ]; then
  seconds=20
elif [ -n "${1:-}" ]; then
  seconds=$1
fi

build=build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CXX=clang++ cmake -S . -B "$build" -DTM_FUZZ=ON -DTM_TESTS=OFF -DTM_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" --target fuzz_fixed_decoders fuzz_v9_datagrams fuzz_ipfix_messages fuzz_syslog_messages \
  fuzz_sflow_datagrams fuzz_tcp_framing fuzz_template_state fuzz_bmp_messages -j "$(nproc)"

mkdir -p "$build/artifacts"
run() {
  local target=$1 seeds=$2 maxlen=$3
  local corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "Fuzzing $target for $seconds s"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$corpus" "fuzz/seeds/$seeds" 2>"$build/$target.log" || {
      tail -n 60 "$build/$target.log" >&2
      echo "Fuzzing $target found a fault; the input is in $build/artifacts/" >&2
      exit 1
    }
  grep -E '^stat::number_of_executed_units' "$build/$target.log" || true
}
run fuzz_fixed_decoders fixed 2048
run fuzz_v9_datagrams v9 8192
run fuzz_ipfix_messages ipfix 8192
run fuzz_syslog_messages syslog 4096
run fuzz_sflow_datagrams sflow 8192
run fuzz_tcp_framing tcp 8192
run fuzz_template_state state 8192
run fuzz_bmp_messages bmp 65536
echo "Fuzzing found no fault."
