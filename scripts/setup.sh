#!/usr/bin/env bash
# Installs what Tavrin Pro needs to build, test and run on Debian 12, only when
# it is missing. Runs as root or through sudo.
set -euo pipefail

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
  xvfb xauth openbox libxtst-dev
  gdb  # the stacks of a program a test waited for in vain
)

missing=()
for p in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

as_root() {
  if [[ "$(id -u)" == 0 ]]; then "$@"; else sudo "$@"; fi
}

if ((${#missing[@]})); then
  if [[ "$(id -u)" != 0 ]] && ! command -v sudo >/dev/null 2>&1; then
    user="$(id -un)"
    cat >&2 <<EOT
Set-up needs these Debian packages: ${missing[*]}
Installing them needs root, and sudo is not installed. Either, as root (su -),
install sudo and give $user the right to use it:
    apt install sudo && usermod -aG sudo $user
then log out and in again (a new terminal is not enough) and run this command
again; or, as root, install the packages themselves:
    apt install --no-install-recommends ${missing[*]}
EOT
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

