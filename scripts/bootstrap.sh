#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine, idempotently:
# only missing packages are installed, with any named as arguments (the fuzz
# build asks for clang this way). The pinned SQLCipher source is fetched (and
# checked) by CMake at configure time, into the build folder.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git ccache
  libssl-dev zlib1g-dev libcurl4-openssl-dev nlohmann-json3-dev
  libsecret-1-dev libglib2.0-dev libasio-dev libicu-dev
  qt6-base-dev qt6-svg-dev libgtest-dev libgmock-dev
  gnome-keyring dbus dbus-x11 libsecret-tools
  python3 python3-jwt python3-cryptography locales-all xvfb xauth
  zsh ksh  # the agent tests run their login-shell commands in bash, dash, zsh and ksh
  "$@"
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js with npm fetches the pinned SQLCipher tarball and runs the MCP SDK
# interop tests; a machine may already have a Node.js that bundles npm.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
