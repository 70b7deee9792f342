#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Builds the fuzz targets (preset `fuzz`) and runs them.
#   fuzz/run.sh [--seconds N | --regress] [TARGET...]
# --seconds N (default: FUZZ_SECONDS or 60): fuzz each target for N seconds,
#   starting from its checked-in corpus; new inputs go to build/fuzz/corpus/TARGET,
#   findings to build/fuzz/findings/.
# --regress: run each target once over its checked-in corpus and nothing more.
# Targets: pem sec1 spki signature_text uri shell receiver_api (default: all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=seconds
seconds=${FUZZ_SECONDS:-60}
case "${1:-}" in
  --regress) mode=regress; shift ;;
  --seconds) seconds=$2; shift 2 ;;
esac
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(pem sec1 spki signature_text uri shell receiver_api)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

# Reports name functions and lines: symbolized with clang 19's own
# symbolizer, whatever else PATH holds.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-19/bin/llvm-symbolizer}

findings=$root/build/fuzz/findings
mkdir -p "$findings"
# The shell target moves into a scratch folder of its own, so every path it is
# given must be absolute.
for target in "${targets[@]}"; do
  program=$root/build/fuzz/fuzz_$target
  seeds=$root/fuzz/corpus/$target
  options=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/$target-" -print_final_stats=1)
  [ -f "$root/fuzz/$target.dict" ] && options+=(-dict="$root/fuzz/$target.dict")
  if [ "$mode" = regress ]; then
    echo "== $target: regression run over $(find "$seeds" -type f | wc -l) inputs"
    "$program" "${options[@]}" -runs=0 "$seeds" 2>"$findings/$target.log" || {
      tail -n 60 "$findings/$target.log"
      echo "fuzz regression failed: $target (log: $findings/$target.log)"
      exit 1
    }
  else
    work=$root/build/fuzz/corpus/$target
    mkdir -p "$work"
    echo "== $target: fuzzing for $seconds s"
    "$program" "${options[@]}" -max_total_time="$seconds" "$work" "$seeds" 2>"$findings/$target.log" || {
      tail -n 60 "$findings/$target.log"
      echo "fuzzing found a problem: $target (log: $findings/$target.log)"
      exit 1
    }
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$findings/$target.log" | tail -n 2
  fi
done
