# Run by CTest (test platform_calls, defined in src/platform/CMakeLists.txt):
#   cmake -DSOURCE_DIR=<checkout> -P check_platform_calls.cmake
# The Linux-only calls and link options the platform layer stands for appear
# nowhere else: not in src/ outside src/platform/, not in the top-level
# CMakeLists.txt. Comment lines are not looked at (they may name the calls
# they explain). Processor probes are not system calls and are not listed.
set(linux_only
  "O_PATH" "/proc/self" "fchmodat2" "AT_EMPTY_PATH" "strerror" "pipe2" "eventfd" "statx"
  "openat2" "RESOLVE_" "renameat2" "O_TMPFILE" "prctl" "pthread_setname_np" "#include <linux/"
  "-z,nodelete" "--exclude-libs")
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*CMakeLists.txt)
list(APPEND sources ${SOURCE_DIR}/CMakeLists.txt)
set(problems "")
foreach(source ${sources})
  file(RELATIVE_PATH relative ${SOURCE_DIR} ${source})
  if(relative MATCHES "^src/platform/")
    continue()
  endif()
  file(STRINGS ${source} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(//|#[ \t])" OR line MATCHES "^[ \t]*#$")
      continue()
    endif()
    foreach(call ${linux_only})
      string(FIND "${line}" "${call}" at)
      if(NOT at EQUAL -1)
        string(APPEND problems "${relative}: ${call} outside the platform layer: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "Linux-only calls belong in src/platform/ (PORTING.md):\n${problems}")
endif()
message(STATUS "Linux-only calls: only in src/platform/")
