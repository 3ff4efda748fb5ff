# Cross build for linux-arm64-gnu on a Debian x64 machine: Debian's
# g++-aarch64-linux-gnu, the arm64 -dev packages installed through multiarch
# (dpkg --add-architecture arm64), and qemu-user to run what was built.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch keeps arm64 libraries in /usr/lib/aarch64-linux-gnu and shares
# /usr/include, so the host's headers are the right ones; only libraries and
# programs must be looked up for the target.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Tests (CTest, GoogleTest discovery) run through user-mode emulation. The
# arm64 programs load Debian's arm64 libc and libstdc++ (multiarch), not the
# cross toolchain's copies.
find_program(ZARVIK_QEMU_AARCH64 qemu-aarch64)
if(ZARVIK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARVIK_QEMU_AARCH64})
endif()
