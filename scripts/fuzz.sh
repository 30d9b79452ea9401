#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, address and undefined-behaviour sanitizers, and runs
# each for a short time (FUZZ_SECONDS, default 20) on its seed corpus. A crash fails the run, and
# so does an input that makes a target allocate more than 64 MiB at once or grow past 1 GiB
# (the targets' message limits are 1 MiB, so nothing a peer sends may take more).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Paths relative to the checkout, so that ccache hits across clones of the repository.
export CCACHE_BASEDIR="$top"
build="$top/build/fuzz"
seconds=${FUZZ_SECONDS:-20}
shopt -s nullglob
sources=("$top"/fuzz/*.cpp)
if [ ${#sources[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi
CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREL_FUZZ=ON -DVANTREL_BUILD_GUI=OFF -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF
targets=()
for src in "${sources[@]}"; do targets+=("fuzz_$(basename "$src" .cpp)"); done
cmake --build "$build" --target "${targets[@]}"
for src in "${sources[@]}"; do
  name=$(basename "$src" .cpp)
  dirs=("$(mktemp -d)")
  [ -d "$top/fuzz/corpus/$name" ] && dirs+=("$top/fuzz/corpus/$name")
  # New inputs go to a scratch directory, so the committed seed corpus stays as it is.
  echo "fuzz: $name for ${seconds}s"
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=64 -print_final_stats=1 "${dirs[@]}" 2>&1 | tail -n 12
  rc=${PIPESTATUS[0]}
  rm -rf "${dirs[0]}"
  [ "$rc" -eq 0 ] || { echo "fuzz: $name failed"; exit "$rc"; }
done
