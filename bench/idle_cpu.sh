#!/usr/bin/env bash
# The program's CPU use and wake-ups while nobody touches it, over the large
# set-up: ten seconds each with the main window shown in the default layout,
# with every window open (its curve preview and tempo lights animate), with
# every window open while another program has the keyboard (they animate at
# a low rate), and in a run started hidden behind its tray icon (a private
# session bus with a stand-in panel). Per cent of one core, and wake-ups a
# second of all threads and of the main thread. Needs Xvfb and dbus-daemon.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target tavrin-pro tavrin_tour
exec xvfb-run -a -s '-screen 0 1280x800x24' build/bin/tavrin_tour --idle build/bin/tavrin-pro
