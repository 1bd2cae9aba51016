#!/usr/bin/env bash
# Fetches the Debian source packages that the Windows build compiles, each
# into FOLDER/<source package> (default: build-win-sources/), and says which
# version of each it used:
#
#   scripts/fetch-windows-sources.sh [FOLDER]
#
# The version wanted is that of the binary package the machine would install
# (Debian's own fixes are in it). When that version's source is missing from
# the archive (the security archive sometimes publishes the binary first),
# the previous version is taken; a source further behind than that is
# refused. A folder already holding the wanted version is kept as it is.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sources=${1:-$top/build-win-sources}
mkdir -p "$sources"

# Each source package with the binary package whose version it must match.
packages=(
  "lzo2 liblzo2-2"
  "python3.11 python3.11"
  "openssl openssl"
  "libffi libffi8"
  "sqlite3 sqlite3"
  "bzip2 bzip2"
  "xz-utils xz-utils"
)

# The versions of a binary package that the archive holds, newest first,
# without a binary-only rebuild's suffix (+bN), which has no source of its own.
binary_versions() {
  apt-cache madison "$1" | awk -F'|' '{gsub(/ /, "", $2); print $2}' |
    sed 's/+b[0-9]*$//' | sort -u -r -V
}

# Unpacks one version of a source package into the empty folder $work.
get_source() {
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && apt-get source -q "$1=$2" >/dev/null 2>&1)
}

fetch() {
  local source=$1 binary=$2 folder="$sources/$1" work="$sources/work-$1" newest previous version
  mapfile -t versions < <(binary_versions "$binary")
  if [ ${#versions[@]} -eq 0 ]; then
    echo "The archive has no binary package $binary, whose version says which source of" \
      "$source to use." >&2
    return 1
  fi
  newest=${versions[0]}
  previous=${versions[1]:-}
  # Kept while the binary package it was chosen for is still the newest.
  if [ "$(cat "$folder/.binary-version" 2>/dev/null)" = "$newest" ]; then
    echo "$source $(cat "$folder/.debian-version") (kept in $folder, binary $binary $newest)"
    return 0
  fi
  rm -rf "$folder"
  version=$newest
  if ! get_source "$source" "$newest"; then
    if [ -z "$previous" ]; then
      echo "The source of $source $newest is missing from the archive, and no previous version" \
        "of $binary is there to fall back to." >&2
      return 1
    fi
    echo "The source of $source $newest is missing from the archive: using the previous" \
      "version, $previous." >&2
    if ! get_source "$source" "$previous"; then
      echo "Neither $source $newest nor $previous has its source in the archive: refusing a" \
        "source more than one security release behind $binary $newest." >&2
      return 1
    fi
    version=$previous
  fi
  mv "$work"/*/ "$folder"
  rm -rf "$work"
  echo "$version" >"$folder/.debian-version"
  echo "$newest" >"$folder/.binary-version"
  echo "$source $version (binary $binary $newest)"
}

status=0
for entry in "${packages[@]}"; do
  # shellcheck disable=SC2086  # two words: the source and its binary
  fetch $entry || status=1
done
exit $status
