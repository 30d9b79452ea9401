#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: unit, interop, and the GUI
# tests under a virtual X display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Paths relative to the checkout, so that ccache hits across clones of the repository.
export CCACHE_BASEDIR="$top"
build="$top/build/test"
bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
export LP_NUM_THREADS=2
# A 24-bit screen large enough for the main windows: the default 640x480x8 breaks clicks and
# pixel checks.
xvfb-run -a -s "-screen 0 1920x1200x24" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
# The parsers of outside input are fuzzed briefly on their seed corpora.
bash "$top/scripts/fuzz.sh"
