#!/usr/bin/env bash
# Builds the addons the npm tarball carries, prebuilds/zarvik.<triple>.node for
# linux-x64-gnu and linux-arm64-gnu: no test hooks, and zlib, libbz2, liblzma,
# libzstd and ISA-L linked in statically, so that installing the tarball needs
# no compiler, no CMake and no -dev package (only glibc, libstdc++ and the host
# Node's own symbols are resolved at load). npm runs this as the prepack step.
#
# Needs CMake, g++, make, nasm and Debian's liblzma-dev (its liblzma.a is
# position-independent); for arm64 also g++-aarch64-linux-gnu, qemu-user and
# liblzma-dev:arm64 (multiarch), and the arm64 Node that scripts/fetch-node.sh
# keeps (its headers; the addon is loaded once under emulation). Debian's
# libz.a, libbz2.a and libzstd.a are not position-independent (they are built
# for executables and cannot go into a shared object), and Debian ships no
# static ISA-L at all, so those four come from their Debian source packages
# (zlib, bzip2, libzstd, libisal): apt-get fetches them from the Debian
# archive, checked against its signed index, and they are built here with
# -fPIC, once per architecture from the same sources, into
# build-prebuilt/deps (x64) and build-prebuilt/arm64/deps, which CMake
# searches first.
#
# Usage: build-prebuilt.sh [--deps-only] [TRIPLE...]; ZARVIK_PREBUILT_TARGETS
# works too. Both triples by default: the tarball is for either kind of
# machine. --deps-only stops after the static libraries (the arm64 test build
# links them: Debian's libisal-dev cannot be installed for two architectures).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The addon is compiled against the headers of the `node` on PATH, which then
# loads it once. A Node without Node-API 10 (a system Node 20 running
# `npm pack`) would fail only deep in the compile, so the script runs itself
# again under scripts/with-node.sh, which puts a supported Node first (fetched
# once into .cache/node) or says which version is needed.
if ! node -e 'process.exit(Number(process.versions.napi) >= 10 ? 0 : 1)' >/dev/null 2>&1; then
  exec "$root/scripts/with-node.sh" bash "${BASH_SOURCE[0]}" "$@"
fi
build="${ZARVIK_PREBUILT_BUILD_DIR:-$root/build-prebuilt}"
deps_only=0
if [ "${1:-}" = --deps-only ]; then
  deps_only=1
  shift
fi
if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  read -r -a targets <<<"${ZARVIK_PREBUILT_TARGETS:-linux-x64-gnu linux-arm64-gnu}"
fi

missing=()
for tool in cmake g++ make nasm readelf nm apt-get; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ "${#missing[@]}" -ne 0 ]; then
  echo "build-prebuilt: missing ${missing[*]}; on Debian: apt-get install cmake g++ make nasm binutils liblzma-dev" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  case "$target" in
    linux-x64-gnu) ;;
    linux-arm64-gnu)
      for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
        if ! command -v "$tool" >/dev/null 2>&1; then
          echo "build-prebuilt: $target needs $tool; on Debian: apt-get install g++-aarch64-linux-gnu qemu-user" \
            "and, after dpkg --add-architecture arm64, liblzma-dev:arm64 libc6:arm64 libstdc++6:arm64" >&2
          exit 1
        fi
      done ;;
    *) echo "build-prebuilt: unknown target $target (linux-x64-gnu, linux-arm64-gnu)" >&2; exit 1 ;;
  esac
done

# Unpacks the upstream tarball of a Debian source package (downloaded once into
# $build/src) into a fresh folder under $sources and prints it: each
# architecture builds in its own copy.
fetch="$build/src"
apt_opts=(-o "Dir::Etc::SourceList=$fetch/sources.list" -o "Dir::Etc::SourceParts=$fetch/sources.list.d"
          -o "Dir::State::Lists=$fetch/lists" -o "APT::Sandbox::User=$(id -un)")
# The machine's own Debian archive entries, turned into source entries: the
# packages come from wherever this machine already gets its packages. Security
# suites are left out: their source pools are not mirrored everywhere, and the
# release's sources build the same libraries.
private_sources() {
  mkdir -p "$fetch/sources.list.d"
  : >"$fetch/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$fetch/sources.list"
  fi
  local file
  for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    case "$file" in
      *.list) grep -v -- '-security' "$file" | sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' >>"$fetch/sources.list" ;;
      *.sources) awk -v RS= -v ORS='\n\n' '!/Suites:[^\n]*-security/' "$file" |
        sed 's/^Types:.*/Types: deb-src/' >"$fetch/sources.list.d/$(basename "$file")" ;;
    esac
  done
}
debian_source() {
  local package="$1"
  if [ ! -f "$fetch/lists/.updated" ]; then
    mkdir -p "$fetch/lists/partial"
    private_sources
    apt-get "${apt_opts[@]}" -qq update >&2
    touch "$fetch/lists/.updated"
  fi
  if ! ls "$fetch/$package"/*.orig.tar.* >/dev/null 2>&1; then
    rm -rf "${fetch:?}/$package"
    mkdir -p "$fetch/$package"
    (cd "$fetch/$package" && apt-get "${apt_opts[@]}" -qq source --download-only "$package" >/dev/null)
  fi
  local tarball
  tarball="$(ls "$fetch/$package"/*.orig.tar.* | grep -v '\.asc$' | head -n 1)"
  rm -rf "${sources:?}/$package"
  mkdir -p "$sources/$package"
  tar -xf "$tarball" -C "$sources/$package"
  find "$sources/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

build_target() {
  local target="$1" out_dir deps sources cc ar ranlib strip nm_tool loader node node_include dir
  local -a cmake_extra
  case "$target" in
    linux-x64-gnu)
      out_dir="$build"
      cc=gcc ar=ar ranlib=ranlib strip=strip nm_tool=nm loader=ld-linux-x86-64.so.2
      node=node
      cmake_extra=() ;;
    linux-arm64-gnu)
      out_dir="$build/arm64"
      cc=aarch64-linux-gnu-gcc ar=aarch64-linux-gnu-ar ranlib=aarch64-linux-gnu-ranlib
      strip=aarch64-linux-gnu-strip nm_tool=aarch64-linux-gnu-nm loader=ld-linux-aarch64.so.1
      local major emulated
      major="$(node -p 'process.versions.node.split(".")[0]')"
      emulated="$("$root/scripts/fetch-node.sh" "$major" arm64)"
      node="$emulated/node"
      cmake_extra=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake")
      node_include="$(dirname "$emulated")/include/node" ;;
  esac
  deps="$out_dir/deps"
  sources="$out_dir/sources"
  mkdir -p "$deps/lib" "$deps/include/isa-l"
  # Each library is built once; delete its deps folder to rebuild.
  if [ ! -f "$deps/lib/libz.a" ]; then
    echo "== zlib from its Debian source package"
    dir="$(debian_source zlib)"
    (cd "$dir" && CC="$cc" AR="$ar" RANLIB="$ranlib" CFLAGS="-O2 -fPIC" ./configure --static && make -j "${ZARVIK_JOBS:-$(nproc)}" libz.a) >"$out_dir/zlib.log" 2>&1
    cp "$dir/libz.a" "$deps/lib/" && cp "$dir/zlib.h" "$dir/zconf.h" "$deps/include/"
  fi
  if [ ! -f "$deps/lib/libbz2.a" ]; then
    echo "== bzip2 from its Debian source package"
    dir="$(debian_source bzip2)"
    make -C "$dir" -j "${ZARVIK_JOBS:-$(nproc)}" libbz2.a CC="$cc" AR="$ar" RANLIB="$ranlib" CFLAGS="-O2 -fPIC -D_FILE_OFFSET_BITS=64" >"$out_dir/bzip2.log" 2>&1
    cp "$dir/libbz2.a" "$deps/lib/" && cp "$dir/bzlib.h" "$deps/include/"
  fi
  if [ ! -f "$deps/lib/libzstd.a" ]; then
    echo "== zstd from its Debian source package"
    dir="$(debian_source libzstd)"
    make -C "$dir/lib" -j "${ZARVIK_JOBS:-$(nproc)}" libzstd.a CC="$cc" AR="$ar" CFLAGS="-O3 -fPIC" >"$out_dir/zstd.log" 2>&1
    cp "$dir/lib/libzstd.a" "$deps/lib/" && cp "$dir/lib/zstd.h" "$dir/lib/zstd_errors.h" "$deps/include/"
  fi
  if [ ! -f "$deps/lib/libisal.a" ]; then
    echo "== ISA-L from its Debian source package"
    # ZARVIK_ISAL_SOURCE: an ISA-L source tree to build the x64 library in.
    if [ "$target" = linux-x64-gnu ] && [ -n "${ZARVIK_ISAL_SOURCE:-}" ]; then dir="$ZARVIK_ISAL_SOURCE"; else dir="$(debian_source libisal)"; fi
    if [ "$target" = linux-arm64-gnu ]; then
      # ISA-L's aarch64 assembly goes through the C compiler (no nasm).
      make -C "$dir" -f Makefile.unx -j "${ZARVIK_JOBS:-$(nproc)}" lib host_cpu=aarch64 arch=aarch64 CC="$cc" AR="$ar" \
        CFLAGS_aarch64="-Wall -fPIC" >"$out_dir/isal.log" 2>&1
    else
      make -C "$dir" -f Makefile.unx -j "${ZARVIK_JOBS:-$(nproc)}" lib CFLAGS_="-Wall -fPIC" >"$out_dir/isal.log" 2>&1
    fi
    # The sources include <isa-l/igzip_lib.h>, the installed layout.
    cp "$dir/bin/isa-l.a" "$deps/lib/libisal.a" && cp "$dir"/include/*.h "$deps/include/isa-l/"
  fi

  [ "$deps_only" = 0 ] || return 0

  # --- the addon ---------------------------------------------------------------
  local name="zarvik.$target.node"
  if [ "$target" = linux-x64-gnu ]; then
    node_include="$(node -p "require('node:path').join(process.execPath, '..', '..', 'include', 'node')")"
  fi
  echo "== configuring the static addon ($name)"
  cmake -S "$root" -B "$out_dir/cmake" -DCMAKE_BUILD_TYPE=Release \
    -DNODE_INCLUDE_DIR="$node_include" -DZARVIK_ADDON_NAME="${name%.node}" \
    -DZARVIK_TESTS=OFF -DZARVIK_TEST_HOOKS=OFF -DZARVIK_STATIC_DEPS=ON \
    -DCMAKE_PREFIX_PATH="$deps" "${cmake_extra[@]}" >"$out_dir/configure.log" ||
    { cat "$out_dir/configure.log" >&2; exit 1; }
  cmake --build "$out_dir/cmake" --parallel "${ZARVIK_JOBS:-$(nproc)}" --target zarvik_addon >"$out_dir/build.log" ||
    { tail -n 40 "$out_dir/build.log" >&2; exit 1; }

  mkdir -p "$root/prebuilds"
  local out="$root/prebuilds/$name"
  "$strip" --strip-unneeded -o "$out" "$out_dir/cmake/$name"

  # --- what the addon needs at load time ---------------------------------------
  local needed
  needed="$(readelf -d "$out" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')"
  for lib in $needed; do
    case "$lib" in
      libc.so.6|libm.so.6|libstdc++.so.6|libgcc_s.so.1|"$loader") ;;
      *) echo "build-prebuilt: $name needs $lib at load time" >&2; exit 1 ;;
    esac
  done
  # Symbols left to the loader: versioned ones come from glibc/libstdc++/libgcc,
  # the rest from the host Node (Node-API, libuv, OpenSSL). None may belong to a
  # compression library (zstd's weak tracing hooks may stay undefined).
  if "$nm_tool" -D --undefined-only "$out" | grep -E ' U (inflate|deflate|crc32|adler32|BZ2_|lzma_|ZSTD_|isal_)'; then
    echo "build-prebuilt: compression symbols left unresolved in $name" >&2
    exit 1
  fi
  "$node" -e "const a = require(process.argv[1]); if (typeof a.ZipReader !== 'function') process.exit(1);" "$out"
  newest() { "$nm_tool" -D "$out" | grep -o "$1[0-9.]*" | sort -V -u | tail -n 1; }
  echo "== prebuilds/$name: $(($(stat -c %s "$out") / 1024)) KiB, needs ${needed}($(newest GLIBC_), $(newest GLIBCXX_))"
}

for target in "${targets[@]}"; do
  build_target "$target"
done
