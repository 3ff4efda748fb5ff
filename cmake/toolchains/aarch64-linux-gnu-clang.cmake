# The linux-arm64-gnu cross build with clang in place of g++ (the fuzz
# targets need clang's libFuzzer; Debian: clang and libclang-rt-14-dev:arm64
# for the arm64 fuzzer and sanitizer runtimes). Everything else, libraries
# and the qemu-user emulator for running what was built, as in the g++ file.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
