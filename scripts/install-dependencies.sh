#!/usr/bin/env bash
# Installs the Debian 12 packages of one of three sets, where they are missing.
# Safe to run again: it installs nothing that is present.
#
#   scripts/install-dependencies.sh [demo | test | windows]
#
# demo: what building the launcher, launcher-pack and the demo product, and
# running the demo, need (the build configured with -DBUILD_TESTING=OFF
# -DBUILD_COLLECTOR=OFF, as scripts/demo.sh does). test, the default: those
# and what the collector, the tests, the sanitizer and fuzzing builds and the
# benchmarks add. windows: the mingw-w64 cross compilers and wine, 64-bit and
# 32-bit, with which scripts/test-windows.sh builds the core for Windows and
# runs its tests (the 32-bit wine needs the i386 architecture, which it
# adds). Run as root, or with sudo; without either it says what to install
# and fails.
set -euo pipefail

demo_packages=(
  build-essential cmake pkg-config
  # The embedded interpreter: python3-embed.pc, the static libpython, and
  # the static expat and zlib that are linked with it.
  python3.11 libpython3.11-dev libpython3-dev libexpat1-dev zlib1g-dev
  liblzo2-dev
  llvm binutils patchelf  # launcher-pack's resource tools: llvm-rc, objcopy, patchelf
)
test_packages=(
  libgtest-dev libgmock-dev
  libmicrohttpd-dev libsqlite3-dev libpq-dev libssl-dev libcrypt-dev  # the collector
  chromium  # the web view, in a headless browser
  xvfb python3-tk  # a virtual display and tkinter, for a hosted Tk window under test
  postgresql  # a server of the tests' own for the collector's PostgreSQL store
  clang libclang-rt-14-dev  # the sanitizer and fuzzing builds
  lzop curl strace locales
  nginx-light  # the collector's ingest benchmark's peer, started by the benchmark itself
  # Real applications that the packing tests pack, and what they check with:
  # third-party packages with C extensions and shared libraries of their own,
  # package data, metadata and entry points, IDLE; openssl makes a test CA;
  # dpkg-dev's dpkg-shlibdeps names a package's dependencies.
  python3-docutils python3-numpy python3-lxml python3-requests python3-yaml python3-markdown
  python3-pygments python3-pil idle-python3.11 openssl dpkg-dev
)

windows_packages=(
  cmake
  # The -posix compilers: GoogleTest needs std::thread and std::mutex.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  mingw-w64-tools
  wine wine64 wine32:i386
  libgtest-dev  # its sources, built with the cross compiler
  liblzo2-dev  # the collector's Linux build, which the Windows sweep tests send to
  util-linux  # unshare, for the private network of the sweep's tests
  dpkg-dev  # dpkg-source, which unpacks the Debian sources the Windows build compiles
  # The Windows interpreter: zlib for Windows, Debian's python3.11 to freeze
  # its modules, tclsh and a native compiler for SQLite's amalgamation, patch
  # for the source patches, and what OpenSSL's and libffi's configure need.
  libz-mingw-w64-dev python3.11 tcl gcc make patch perl
)

case "${1:-test}" in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  windows) packages=("${windows_packages[@]}") ;;
  *)
    echo "usage: $0 [demo | test | windows]" >&2
    exit 2
    ;;
esac

# The Windows build compiles Debian's sources (lzo2, the interpreter and its libraries): its source
# entries are the twins of the machine's own Debian entries.
source_list=/etc/apt/sources.list.d/debian-src.sources
need_sources=false
if [ "${1:-test}" = windows ] && [ ! -e "$source_list" ] &&
   [ -e /etc/apt/sources.list.d/debian.sources ] &&
   ! grep -qs '^Types:.*deb-src' /etc/apt/sources.list.d/debian.sources; then
  need_sources=true
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && ! $need_sources && exit 0

install=(apt-get install -y -q --no-install-recommends "${missing[@]}")
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "$(basename "$0"): this needs the Debian packages ${missing[*]}, which only root can" \
         "install here (there is no sudo): as root, run apt-get update && ${install[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
if $need_sources; then
  echo "Adding the source entries of $source_list"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    "${sudo[@]}" tee "$source_list" >/dev/null
  if [ ${#missing[@]} -eq 0 ]; then
    "${sudo[@]}" apt-get update -q
    exit 0
  fi
fi
echo "Installing: ${missing[*]}"
# A package of another architecture (wine32:i386) is found only once dpkg
# knows that architecture.
for package in "${missing[@]}"; do
  case "$package" in
    *:*)
      arch=${package##*:}
      if [ "$arch" != "$(dpkg --print-architecture)" ] &&
         ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        "${sudo[@]}" dpkg --add-architecture "$arch"
      fi
      ;;
  esac
done
"${sudo[@]}" apt-get update -q
"${sudo[@]}" "${install[@]}"
