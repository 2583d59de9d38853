#!/usr/bin/env bash
# The screenshot tour: builds the program and the tour, then starts the real
# program under a private Xvfb screen of 1280x800 once per view (every tool
# window, the per-route windows, the welcome dialog, a floating window, forty
# route windows in one pane, user names in every script) over a large user
# set-up, in the dark and the light theme and in English, Japanese, Chinese
# and Korean, and in the dark theme in English and Japanese also in a 720x480
# window ("-small-") and at interface scale 2 ("-scale2-"). One PNG per view
# lands in build/tour/. An argument keeps only the views whose name contains
# it (e.g. "dark-ja" or "small").
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target tavrin-pro tavrin_tour
exec xvfb-run -a -s '-screen 0 1280x800x24' build/bin/tavrin_tour build/bin/tavrin-pro build/tour "${1:-}"
