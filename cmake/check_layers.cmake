# Run by CTest (test zip_layers, defined in src/zip/CMakeLists.txt):
#   cmake -DBUILD_DIR=... -DZIP_SOURCE_DIR=... -DPROBES=target:layer:header:expected,... -P check_layers.cmake
# Builds each probe target, a one-line source that includes `header` with
# exactly the include path of `layer`'s own sources, and checks that it
# compiles or fails as `expected` says; a failure must be the header not
# being found, not some other error. Then checks the sources under
# ZIP_SOURCE_DIR: none climbs out of its folder with a "../" include (the one
# path include directories cannot close), and none includes another layer's
# headers other than that layer's public one.
string(REPLACE "," ";" probes "${PROBES}")
set(problems "")
foreach(probe ${probes})
  string(REPLACE ":" ";" fields "${probe}")
  list(GET fields 0 target)
  list(GET fields 1 layer)
  list(GET fields 2 header)
  list(GET fields 3 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "compiles")
    if(status EQUAL 0)
      message(STATUS "ok: ${layer} may include ${header}")
    else()
      string(APPEND problems "${layer} including ${header} should compile but does not:\n${output}\n")
    endif()
  else()
    string(FIND "${output}" "${header}" names_header)
    string(REGEX MATCH "No such file or directory|file not found" not_found "${output}")
    if(status EQUAL 0)
      string(APPEND problems "${layer} including ${header} compiles: the layer rule is not enforced\n")
    elseif(names_header EQUAL -1 OR NOT not_found)
      string(APPEND problems "${layer} including ${header} fails, but not for the missing header:\n${output}\n")
    else()
      message(STATUS "ok: ${layer} cannot include ${header} (header not found)")
    endif()
  endif()
endforeach()

# Another layer is reached through its one public header only
# (zip/<layer>/<layer>.h); its other headers are its own business.
file(GLOB_RECURSE sources ${ZIP_SOURCE_DIR}/*.h ${ZIP_SOURCE_DIR}/*.cpp)
foreach(source ${sources})
  file(STRINGS ${source} climbing REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][.][.]/")
  if(climbing)
    string(APPEND problems "${source} includes through \"../\": ${climbing}\n")
  endif()
  file(RELATIVE_PATH relative ${ZIP_SOURCE_DIR} ${source})
  string(REGEX MATCH "^[^/]+/" own_layer "${relative}")
  file(STRINGS ${source} zip_includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"zip/(open|decode|extract)/")
  foreach(line ${zip_includes})
    string(REGEX REPLACE ".*\"zip/([^/]+)/([^\"]*)\".*" "\\1;\\2" target "${line}")
    list(GET target 0 included_layer)
    list(GET target 1 included_file)
    if(NOT "${included_layer}/" STREQUAL "${own_layer}" AND NOT included_file STREQUAL "${included_layer}.h")
      string(APPEND problems "${relative} reaches past the ${included_layer} layer's public header: ${line}\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "ZIP layer rule broken:\n${problems}")
endif()
message(STATUS "ZIP layers: every earlier header reachable, every later one out of reach")
