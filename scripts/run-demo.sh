#!/usr/bin/env bash
# The main job: installs what is missing, builds the library, its companion and the demo host
# natively, and runs one whole signing session with the simulated pad.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset native > /dev/null
cmake --build --preset native -j "$(nproc)"
cd build/native/bin/product
./demo --type 2 --out signatures "$@"
echo "The signature image is in $PWD/signatures/ (the .png file named above)."
