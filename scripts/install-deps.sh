#!/usr/bin/env bash
# Installs from Debian's packages what `make run` (run), `make test` (test) or
# `make package` (package) needs, only when something is missing. Installing
# needs root or sudo; when nothing is missing it needs neither.
set -euo pipefail

build=(g++ cmake ninja-build pkg-config
       libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libwayland-dev libegl-dev nlohmann-json3-dev libcpp-httplib-dev libgtest-dev)
run=(xvfb xauth)
# CPack's DEB generator computes the dependencies with dpkg-shlibdeps (dpkg-dev),
# which it runs on the files that `file` says are programs.
package=(dpkg-dev file)
# ccache: every build folder of `make test` compiles through it.
test=(ccache xvfb xauth xdotool openbox python3 python3-pytest python3-pytest-xdist python3-xlib chromium
      dbus at-spi2-core python3-gi gir1.2-atspi-2.0 gir1.2-gtk-3.0
      "${package[@]}" desktop-file-utils appstream lintian iproute2
      webkit2gtk-driver python3-selenium
      mutter xwayland xsettingsd
      g++-mingw-w64-x86-64-posix wine64)

packages=("${build[@]}" "${run[@]}")
[ "${1:-test}" = "test" ] && packages=("${build[@]}" "${test[@]}")
# libFuzzer comes with clang's runtime.
[ "${1:-test}" = "fuzz" ] && packages=("${build[@]}" clang libclang-rt-14-dev)
[ "${1:-test}" = "package" ] && packages=("${build[@]}" "${package[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node may come from another packaging of nodejs that bundles npm.
if [ "${1:-test}" = "test" ] && ! command -v npm >/dev/null; then missing+=(nodejs npm); fi
[ ${#missing[@]} -eq 0 ] && exit 0

# Installing needs root: as root itself, else through sudo when there is one.
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing Debian packages: ${missing[*]}. Installing them needs root, and there is no sudo: run su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]}', then this again." >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
