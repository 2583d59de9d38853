#!/usr/bin/env bash
# The program's CPU use while nobody touches it, over the large set-up with
# every window open: ten seconds with the window shown, then ten seconds in a
# second run started hidden (without a tray icon it starts minimised). The
# figures are the process's user and system time over the wall time, in per
# cent of one core. Needs Xvfb; builds the program and the tour tool.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
if [ -z "${TAVRIN_IDLE_UNDER_XVFB:-}" ]; then
  [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$(nproc)" --target tavrin-pro tavrin_tour
  TAVRIN_IDLE_UNDER_XVFB=1 exec xvfb-run -a -s '-screen 0 1280x800x24' "$0" "$@"
fi

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

measure() {
  local name=$1 mode=${2:-}
  local root
  root=$(mktemp -d)
  build/bin/tavrin_tour --setup "$root" $mode
  env XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/run" HOME="$root" \
    SDL_AUDIODRIVER=dummy LANG=C.UTF-8 JACK_DEFAULT_SERVER="tavrin-idle-none-$$" DBUS_SESSION_BUS_ADDRESS= \
    build/bin/tavrin-pro >"$root/output.txt" 2>&1 &
  local pid=$!
  # Start-up, the route set's load and the first frames.
  sleep 10
  local before after
  before=$(ticks "$pid")
  sleep 10
  after=$(ticks "$pid")
  kill -TERM "$pid"
  wait "$pid" || true
  echo "$name: $(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", t * 100 / hz / 10 }')% of one core over 10 s"
  rm -rf "$root"
}

measure visible
measure hidden hidden
