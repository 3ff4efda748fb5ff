#!/usr/bin/env bash
# Cross-builds the addon and its native tests for linux-arm64-gnu into
# build-arm64/ and runs the whole test suite for it under qemu-user: CTest
# runs the GoogleTest binaries through qemu-aarch64 (the toolchain file's
# emulator), and the JavaScript tests run under the arm64 Node of the same
# major line as the Node running this (scripts/fetch-node.sh MAJOR arm64).
# The tools the tests call (zip, 7zz, python3...) stay the machine's own.
# Needs g++-aarch64-linux-gnu, qemu-user and the arm64 -dev packages through
# multiarch (see .ci/run). About 3 minutes on 15 cores; npm run test:arm64.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
major="$(node -p 'process.versions.node.split(".")[0]')"
emulated="$(scripts/fetch-node.sh "$major" arm64)"
ZARVIK_TARGET=linux-arm64-gnu ZARVIK_TARGET_NODE="$(dirname "$emulated")" node scripts/build.js
echo "== tests under qemu-aarch64: $("$emulated/node" -p '`Node.js ${process.version} ${process.arch}`')"
PATH="$emulated:$PATH" ZARVIK_BUILD_DIR="$root/build-arm64" node scripts/test.js
