# zarvik_subsystem(NAME): builds src/NAME into the static library zarvik_NAME.
# binding*.cpp (the JavaScript classes, which need Node-API) go into the addon
# instead; every test/native/NAME/*_test.cpp becomes one GoogleTest binary.
function(zarvik_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/binding[^/]*\\.cpp$")
  file(GLOB bindings CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/binding*.cpp)
  set_property(GLOBAL APPEND PROPERTY ZARVIK_ADDON_SOURCES ${bindings})
  if(NOT sources)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp "")
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
  endif()
  add_library(zarvik_${name} STATIC ${sources})
  target_include_directories(zarvik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(NODE_INCLUDE_DIR)
    # OpenSSL headers come with the host Node; its symbols resolve at load time.
    target_include_directories(zarvik_${name} SYSTEM PRIVATE ${NODE_INCLUDE_DIR})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/test/native/${name}/*_test.cpp)
  foreach(test ${tests})
    get_filename_component(test_name ${test} NAME_WE)
    zarvik_native_test(${name}_${test_name} SOURCES ${test} LIBS zarvik_${name} ${ARGN})
  endforeach()
endfunction()
