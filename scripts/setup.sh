#!/usr/bin/env bash
# Installs what Tavrin Pro needs to build, test and run on Debian 12, only when
# it is missing. Runs as root or through sudo.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libimgui-dev libstb-dev libstb0 libgl-dev libsdl2-dev
  libgl1-mesa-dri libegl-mesa0 libegl1
  liblua5.4-dev nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev
  libfluidsynth-dev libjack-jackd2-dev jackd2
  pipewire-bin pipewire-jack
  libsystemd-dev dbus-daemon
  fonts-inter fonts-noto-cjk timgm6mb-soundfont woff2
  xvfb xauth openbox
)
# npm only fetches three font packages; a machine that already has a node
# toolchain keeps it.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

as_root() {
  if [[ "$(id -u)" == 0 ]]; then "$@"; else sudo "$@"; fi
}

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Fonts that Debian does not package come from the npm registry, kept beside
# the build in .deps/ (not in the repository).
npm_dir="$here/.deps/npm"
need_npm=0
for f in \
  "$npm_dir/node_modules/@fortawesome/fontawesome-free/webfonts/fa-solid-900.woff2" \
  "$npm_dir/node_modules/roboto-mono-webfont/fonts/RobotoMono-Regular.ttf" \
  "$npm_dir/node_modules/@vexflow-fonts/bravura/package.json"; do
  [[ -f "$f" ]] || need_npm=1
done
if ((need_npm)); then
  mkdir -p "$npm_dir"
  (cd "$npm_dir" && [[ -f package.json ]] || echo '{"name":"tavrin-fonts","private":true}' > package.json)
  (cd "$npm_dir" && npm install --no-audit --no-fund --loglevel=error \
    @fortawesome/fontawesome-free@7 roboto-mono-webfont @vexflow-fonts/bravura)
fi
