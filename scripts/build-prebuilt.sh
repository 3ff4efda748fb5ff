#!/usr/bin/env bash
# Builds the addon the npm tarball carries, prebuilds/zarvik.<triple>.node:
# no test hooks, and zlib, libbz2, liblzma, libzstd and ISA-L linked in
# statically, so that installing the tarball needs no compiler, no CMake and
# no -dev package (only glibc, libstdc++ and the host Node's own symbols are
# resolved at load). npm runs this as the prepack step.
#
# Needs CMake, g++, make, nasm and Debian's liblzma-dev (its liblzma.a is
# position-independent). Debian's libz.a, libbz2.a and libzstd.a are not (they
# are built for executables and cannot go into a shared object), and Debian
# ships no static ISA-L at all, so those four come from their Debian source
# packages (zlib, bzip2, libzstd, libisal): apt-get fetches them from the
# Debian archive, checked against its signed index, and they are built here
# with -fPIC into build-prebuilt/deps, which CMake searches first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZARVIK_PREBUILT_BUILD_DIR:-$root/build-prebuilt}"
deps="$build/deps"
mkdir -p "$deps/lib" "$deps/include/isa-l"

missing=()
for tool in cmake g++ make nasm readelf nm apt-get; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ "${#missing[@]}" -ne 0 ]; then
  echo "build-prebuilt: missing ${missing[*]}; on Debian: apt-get install cmake g++ make nasm binutils liblzma-dev" >&2
  exit 1
fi

# Unpacks the upstream tarball of a Debian source package into $build/src and
# prints the folder.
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
  rm -rf "$fetch/$package"
  mkdir -p "$fetch/$package"
  (cd "$fetch/$package" && apt-get "${apt_opts[@]}" -qq source --download-only "$package" >/dev/null)
  local tarball
  tarball="$(ls "$fetch/$package"/*.orig.tar.* | grep -v '\.asc$' | head -n 1)"
  tar -xf "$tarball" -C "$fetch/$package"
  find "$fetch/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# Each library is built once; delete build-prebuilt/deps to rebuild.
if [ ! -f "$deps/lib/libz.a" ]; then
  echo "== zlib from its Debian source package"
  dir="$(debian_source zlib)"
  (cd "$dir" && CFLAGS="-O2 -fPIC" ./configure --static && make -j "$(nproc)" libz.a) >"$build/zlib.log" 2>&1
  cp "$dir/libz.a" "$deps/lib/" && cp "$dir/zlib.h" "$dir/zconf.h" "$deps/include/"
fi
if [ ! -f "$deps/lib/libbz2.a" ]; then
  echo "== bzip2 from its Debian source package"
  dir="$(debian_source bzip2)"
  make -C "$dir" -j "$(nproc)" libbz2.a CFLAGS="-O2 -fPIC -D_FILE_OFFSET_BITS=64" >"$build/bzip2.log" 2>&1
  cp "$dir/libbz2.a" "$deps/lib/" && cp "$dir/bzlib.h" "$deps/include/"
fi
if [ ! -f "$deps/lib/libzstd.a" ]; then
  echo "== zstd from its Debian source package"
  dir="$(debian_source libzstd)"
  make -C "$dir/lib" -j "$(nproc)" libzstd.a CFLAGS="-O3 -fPIC" >"$build/zstd.log" 2>&1
  cp "$dir/lib/libzstd.a" "$deps/lib/" && cp "$dir/lib/zstd.h" "$dir/lib/zstd_errors.h" "$deps/include/"
fi
if [ ! -f "$deps/lib/libisal.a" ]; then
  echo "== ISA-L from its Debian source package"
  dir="${ZARVIK_ISAL_SOURCE:-$(debian_source libisal)}"
  make -C "$dir" -f Makefile.unx -j "$(nproc)" lib CFLAGS_="-Wall -fPIC" >"$build/isal.log" 2>&1
  # The sources include <isa-l/igzip_lib.h>, the installed layout.
  cp "$dir/bin/isa-l.a" "$deps/lib/libisal.a" && cp "$dir"/include/*.h "$deps/include/isa-l/"
fi

# --- the addon ---------------------------------------------------------------
name="$(cd "$root" && node -p "require('./lib/addon-name.js').addonFileName()")"
node_include="$(node -p "require('node:path').join(process.execPath, '..', '..', 'include', 'node')")"
echo "== configuring the static addon ($name)"
cmake -S "$root" -B "$build/cmake" -DCMAKE_BUILD_TYPE=Release \
  -DNODE_INCLUDE_DIR="$node_include" -DZARVIK_ADDON_NAME="${name%.node}" \
  -DZARVIK_TESTS=OFF -DZARVIK_TEST_HOOKS=OFF -DZARVIK_STATIC_DEPS=ON \
  -DCMAKE_PREFIX_PATH="$deps" >"$build/configure.log" ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build/cmake" --parallel "$(nproc)" --target zarvik_addon >"$build/build.log" ||
  { tail -n 40 "$build/build.log" >&2; exit 1; }

mkdir -p "$root/prebuilds"
out="$root/prebuilds/$name"
strip --strip-unneeded -o "$out" "$build/cmake/$name"

# --- what the addon needs at load time ---------------------------------------
needed="$(readelf -d "$out" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')"
for lib in $needed; do
  case "$lib" in
    libc.so.6|libm.so.6|libstdc++.so.6|libgcc_s.so.1|ld-linux-x86-64.so.2) ;;
    *) echo "build-prebuilt: $name needs $lib at load time" >&2; exit 1 ;;
  esac
done
# Symbols left to the loader: versioned ones come from glibc/libstdc++/libgcc,
# the rest from the host Node (Node-API, libuv, OpenSSL). None may belong to a
# compression library (zstd's weak tracing hooks may stay undefined).
if nm -D --undefined-only "$out" | grep -E ' U (inflate|deflate|crc32|adler32|BZ2_|lzma_|ZSTD_|isal_)'; then
  echo "build-prebuilt: compression symbols left unresolved in $name" >&2
  exit 1
fi
node -e "const a = require(process.argv[1]); if (typeof a.ZipReader !== 'function') process.exit(1);" "$out"
newest() { nm -D "$out" | grep -o "$1[0-9.]*" | sort -V -u | tail -n 1; }
echo "== prebuilds/$name: $(($(stat -c %s "$out") / 1024)) KiB, needs ${needed}($(newest GLIBC_), $(newest GLIBCXX_))"
