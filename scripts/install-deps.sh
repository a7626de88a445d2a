#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, only
# when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libcpp-httplib-dev libgtest-dev
  xvfb xauth xdotool openbox python3 python3-pytest python3-xlib
  nodejs npm chromium
)
[ "${QUARVEL_DEPS:-}" = "build" ] && packages=("${packages[@]:0:9}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
