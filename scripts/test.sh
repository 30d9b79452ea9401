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
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 -LE gui
# GUI tests on a 24-bit screen large enough for the main windows (the default 640x480x8 breaks
# clicks and pixel checks). -noreset: an X server that resets when its last client leaves
# refuses the next test's connection. A GUI test that fails is run once more, since a virtual
# display can still drop a connection now and then; one that fails twice fails the run.
xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" \
  ctest --test-dir "$build" --output-on-failure --timeout 300 -L gui --repeat until-pass:2
# The parsers of outside input are fuzzed briefly on their seed corpora.
bash "$top/scripts/fuzz.sh"
