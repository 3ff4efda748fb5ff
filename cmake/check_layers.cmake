# Run by CTest (test core_layers, defined by zarvik_layer_test in cmake/core.cmake):
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPROBES=target:core:header:expected,...
#         -DCORES=core=dir=public+public...,... -P check_layers.cmake
# and by the build (target zarvik_include_rules) without PROBES: the source
# checks alone.
# Builds each probe target, a one-line source that includes `header` with
# exactly the include path of `core`'s own sources, and checks that it
# compiles or fails as `expected` says; a failure must be the header not
# being found, not some other error. Then checks the sources under src/:
# none climbs out of its folder with a "../" include (the one path include
# directories cannot close); code outside a core includes only the headers
# that core lists as public; and every header of a core sits in its include
# tree (a header beside the sources would be reachable by nobody).
cmake_minimum_required(VERSION 3.22)
string(REPLACE "," ";" probes "${PROBES}")
set(problems "")
foreach(probe ${probes})
  string(REPLACE ":" ";" fields "${probe}")
  list(GET fields 0 target)
  list(GET fields 1 core)
  list(GET fields 2 header)
  list(GET fields 3 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "compiles")
    if(status EQUAL 0)
      message(STATUS "ok: ${core} may include ${header}")
    else()
      string(APPEND problems "${core} including ${header} should compile but does not:\n${output}\n")
    endif()
  else()
    string(FIND "${output}" "${header}" names_header)
    string(REGEX MATCH "No such file or directory|file not found" not_found "${output}")
    if(status EQUAL 0)
      string(APPEND problems "${core} including ${header} compiles: the layer rule is not enforced\n")
    elseif(names_header EQUAL -1 OR NOT not_found)
      string(APPEND problems "${core} including ${header} fails, but not for the missing header:\n${output}\n")
    else()
      message(STATUS "ok: ${core} cannot include ${header} (header not found)")
    endif()
  endif()
endforeach()

file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
foreach(source ${sources})
  file(STRINGS ${source} climbing REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][.][.]/")
  if(climbing)
    file(RELATIVE_PATH relative ${SOURCE_DIR} ${source})
    string(APPEND problems "${relative} includes through \"../\": ${climbing}\n")
  endif()
endforeach()

string(REPLACE "," ";" cores "${CORES}")
foreach(entry ${cores})
  string(REPLACE "=" ";" fields "${entry}")
  list(GET fields 0 core)
  list(GET fields 1 dir)
  list(GET fields 2 public)
  string(REPLACE "+" ";" public "${public}")
  # The core's headers, as they are spelled: paths relative to its include tree.
  file(GLOB_RECURSE headers RELATIVE ${dir}/include ${dir}/include/*.h)
  file(GLOB_RECURSE loose RELATIVE ${dir} ${dir}/*.h)
  foreach(header ${loose})
    if(NOT header MATCHES "^include/" AND NOT header MATCHES "(^|/)(binding[^/]*|[^/]*_js)\\.h$")
      string(APPEND problems "${dir}/${header} is a header of ${core} outside its include tree ${dir}/include\n")
    endif()
  endforeach()
  foreach(source ${sources})
    # The core's own sources may include all of it; its binding files are not the core's.
    string(FIND "${source}" "${dir}/" inside)
    if(inside EQUAL 0 AND NOT source MATCHES "/(binding[^/]*|[^/]*_js)\\.(h|cpp)$")
      continue()
    endif()
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" included "${line}")
      if(included IN_LIST headers AND NOT included IN_LIST public)
        file(RELATIVE_PATH relative ${SOURCE_DIR} ${source})
        string(APPEND problems "${relative} reaches past the public headers of ${core} (${public}): ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Layer rule broken:\n${problems}")
endif()
message(STATUS "Layers: every core reaches what it links and nothing else; outside code only public headers")
