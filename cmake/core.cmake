# How every core is built: the three ZIP layers, the matcher and the
# signature core (ARCHITECTURE.md, "Layers"). A core is a folder of sources
# with its headers in an include tree of its own, spelled as their includers
# write them:
#
#   src/zip/open/*.cpp                       the sources
#   src/zip/open/include/zip/open/*.h        its headers, "zip/open/open.h"
#
# zarvik_core(TARGET DIR <folder> PUBLIC_HEADERS <header>... [LINKS <target>...])
# builds every .cpp under DIR (subfolders too) into the static library TARGET,
# except the binding files (binding*.cpp, *_js.cpp), which need Node-API and go
# into the addon. DIR/include is the one include directory it publishes; src/
# is on no core's path, so a core reaches the frame's base (src/base), the
# platform layer and earlier cores only by linking them, and never Node-API.
# PUBLIC_HEADERS are the headers code outside the core may include (its
# bindings, other cores); its native tests, fuzz targets and benchmarks may
# reach the rest. The core_layers test (cmake/check_layers.cmake) holds both.
function(zarvik_core target)
  cmake_parse_arguments(ARG "" "DIR" "PUBLIC_HEADERS;LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(binding[^/]*|[^/]*_js)\\.cpp$")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${ARG_DIR}/include)
  if(ARG_LINKS)
    target_link_libraries(${target} PUBLIC ${ARG_LINKS})
  endif()
  set_target_properties(${target} PROPERTIES ZARVIK_CORE_DIR ${ARG_DIR}
                                             ZARVIK_PUBLIC_HEADERS "${ARG_PUBLIC_HEADERS}")
endfunction()

# zarvik_layer_probe(CORE HEADER compiles|fails): the layer rule, shown. One
# probe source including HEADER, compiled with exactly the include path and
# definitions of CORE's own sources (EXCLUDE_FROM_ALL: built only by the
# core_layers test), must compile or fail with the header not found.
function(zarvik_layer_probe core header expected)
  get_property(index GLOBAL PROPERTY ZARVIK_LAYER_PROBE_COUNT)
  if(NOT index)
    set(index 0)
  endif()
  set(probe_source ${PROJECT_BINARY_DIR}/layer_probes/${core}/probe_${index}.cpp)
  file(WRITE ${probe_source}.in "// A source of ${core} including ${header}.\n#include \"${header}\"\n")
  configure_file(${probe_source}.in ${probe_source} COPYONLY)
  set(probe_target layer_probe_${index})
  add_library(${probe_target} OBJECT EXCLUDE_FROM_ALL ${probe_source})
  target_include_directories(${probe_target} PRIVATE $<TARGET_PROPERTY:${core},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${probe_target} PRIVATE $<TARGET_PROPERTY:${core},COMPILE_DEFINITIONS>)
  set_property(GLOBAL APPEND PROPERTY ZARVIK_LAYER_PROBES "${probe_target}:${core}:${header}:${expected}")
  get_property(cores GLOBAL PROPERTY ZARVIK_PROBED_CORES)
  if(NOT core IN_LIST cores)
    set_property(GLOBAL APPEND PROPERTY ZARVIK_PROBED_CORES ${core})
  endif()
  math(EXPR index "${index} + 1")
  set_property(GLOBAL PROPERTY ZARVIK_LAYER_PROBE_COUNT ${index})
endfunction()

# The core_layers test over every core probed: the probes above, and the
# source checks of cmake/check_layers.cmake.
function(zarvik_layer_test)
  if(NOT ZARVIK_TESTS)
    return()
  endif()
  set(cores "")
  get_property(probed GLOBAL PROPERTY ZARVIK_PROBED_CORES)
  foreach(core ${probed})
    get_target_property(dir ${core} ZARVIK_CORE_DIR)
    get_target_property(public ${core} ZARVIK_PUBLIC_HEADERS)
    string(REPLACE ";" "+" public "${public}")
    list(APPEND cores "${core}=${dir}=${public}")
  endforeach()
  get_property(probes GLOBAL PROPERTY ZARVIK_LAYER_PROBES)
  string(REPLACE ";" "," probes "${probes}")
  string(REPLACE ";" "," cores "${cores}")
  add_test(NAME core_layers
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            "-DPROBES=${probes}" "-DCORES=${cores}" -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
  # The source checks alone (no probes) also run in every checkout build
  # whenever a source changes, so that reaching past a core's public headers
  # fails the build itself, not only the test.
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cpp)
  set(stamp ${PROJECT_BINARY_DIR}/include_rules.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} "-DCORES=${cores}"
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${checked} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking the include rules of the cores" VERBATIM)
  add_custom_target(zarvik_include_rules ALL DEPENDS ${stamp})
endfunction()
