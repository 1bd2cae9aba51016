#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, where they
# are missing. Safe to run again: it installs nothing that is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  python3.11 libpython3.11-dev
  liblzo2-dev
  llvm binutils clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  libmicrohttpd-dev libsqlite3-dev libpq-dev chromium
  xvfb python3-tk  # a virtual display and tkinter, for a hosted Tk window under test
  postgresql  # a server of the tests' own for the collector's PostgreSQL store
  lzop curl patchelf strace locales
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
