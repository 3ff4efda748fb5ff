#!/usr/bin/env bash
# Prepares a checkout for development in one step: installs the Debian
# packages the build and the tests need (as root on Debian or Ubuntu; anyone
# else is told the exact command), fetches a supported Node.js when the
# running one is too old (scripts/with-node.sh), builds the addon and its
# native tests (npm install), and runs the README's first example.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Build: cmake g++ make and the compression libraries (libisal-dev: ISA-L's
# inflate, about twice zlib's speed on Deflate entries). Tests: GoogleTest and
# the tools they compare with or make archives with; libarchive-tools gives
# bsdtar, the benchmark's peer; libssl-dev lets the signature core's tests run
# against an OpenSSL of their own (the addon uses the host Node's). ca-certificates:
# npm's registry over https.
packages=(cmake g++ make pkg-config zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libisal-dev
          libgtest-dev libssl-dev zip unzip 7zip libarchive-tools zstd xz-utils bzip2 openssl python3 ca-certificates)
if command -v dpkg-query >/dev/null 2>&1; then
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  if [ "${#missing[@]}" -ne 0 ]; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
      echo "== apt-get install ${missing[*]}"
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -qq
      apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
      echo "zarvik: missing Debian packages; install them with:" >&2
      echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
  fi
else
  echo "zarvik: not a Debian-based system; make sure the equivalents of these are installed: ${packages[*]}" >&2
fi

echo "== npm install"
scripts/with-node.sh npm install --no-audit --no-fund

echo "== the README's first example"
example="$root/build/first-example"
mkdir -p "$example/node_modules"
ln -sfn ../../.. "$example/node_modules/zarvik"
scripts/with-node.sh node scripts/readme-examples.js README.md "$example" --first
