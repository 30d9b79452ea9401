#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts the program. Arguments are passed
# to the program (for example --config-file FILE or --depot-file FILE).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Paths relative to the checkout, so that ccache hits across clones of the repository.
export CCACHE_BASEDIR="$top"
bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF
cmake --build "$top/build/release" --target vantrel vantrel-status
exec "$top/build/release/vantrel/vantrel" "$@"
