#!/usr/bin/env bash
# Sets up, builds and starts Tavrin Pro.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target tavrin-pro
exec build/bin/tavrin-pro "$@"
