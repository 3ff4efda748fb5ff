#!/usr/bin/env bash
# Cross-builds the addon and its native tests for linux-arm64-gnu into
# build-arm64/ and runs the whole test suite for it under qemu-user: CTest
# runs the GoogleTest binaries through qemu-aarch64 (the toolchain file's
# emulator), and the JavaScript tests run under the arm64 Node of the same
# major line as the Node running this (scripts/fetch-node.sh MAJOR arm64).
# The tools the tests call (zip, 7zz, python3...) stay the machine's own.
# zlib, libbz2, libzstd and ISA-L are the static arm64 builds the prebuilt
# addon links (scripts/build-prebuilt.sh --deps-only): Debian's libisal-dev
# and libisal2 cannot be installed for arm64 beside the x64 ones, and so the
# tests check the very libraries the arm64 package ships. Needs
# g++-aarch64-linux-gnu, qemu-user and, through multiarch, libc6:arm64
# libstdc++6:arm64 liblzma-dev:arm64 libgtest-dev:arm64 libssl-dev:arm64
# (see .ci/run). 3 to 5 minutes on 15 cores; npm run test:arm64.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
major="$(node -p 'process.versions.node.split(".")[0]')"
emulated="$(scripts/fetch-node.sh "$major" arm64)"
bash scripts/build-prebuilt.sh --deps-only linux-arm64-gnu
deps="${ZARVIK_PREBUILT_BUILD_DIR:-$root/build-prebuilt}/arm64/deps"
ZARVIK_TARGET=linux-arm64-gnu ZARVIK_TARGET_NODE="$(dirname "$emulated")" ZARVIK_CMAKE_PREFIX_PATH="$deps" node scripts/build.js
echo "== tests under qemu-aarch64: Node.js $("$emulated/node" -p 'process.version + " " + process.arch')"
PATH="$emulated:$PATH" ZARVIK_BUILD_DIR="$root/build-arm64" node scripts/test.js
