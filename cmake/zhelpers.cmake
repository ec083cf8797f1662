# z_module(NAME TYPE DIR [DEFINES ...] [LIBS ...]): a library from every .cpp in
# DIR, with the project root on the include path and hidden symbols.
function(z_module name type dir)
  cmake_parse_arguments(Z "" "" "DEFINES;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(NOT srcs)
    # A room still being built: keep the tree configurable.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${srcs} "")
  endif()
  add_library(${name} ${type} ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                           C_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  if(Z_DEFINES)
    target_compile_definitions(${name} PUBLIC ${Z_DEFINES})
  endif()
  if(Z_LIBS)
    target_link_libraries(${name} PUBLIC ${Z_LIBS})
  endif()
endfunction()

# z_gtest(NAME SOURCES... LIBS ... [ENV ...] [PROPERTIES ...]): a GoogleTest
# program run through ctest, each test in a process of its own, on a machine
# with nothing shown and a simulated clock unless the test says otherwise;
# PROPERTIES are ctest's, for every test of the program.
function(z_gtest name)
  cmake_parse_arguments(Z "" "" "SOURCES;LIBS;ENV;PROPERTIES" ${ARGN})
  # The test environment is compiled into the program (a list property does
  # not survive test discovery): each entry is set at start unless the caller's
  # environment already holds it, so a test run by hand behaves as under ctest.
  set(env ${Z_ENV} VPC_DISPLAY=none VPC_CLOCK=simulated VPC_KEYS=none
          Z_SAMPLES=${Z_SAMPLES_DIR} Z_BUILD=${CMAKE_BINARY_DIR} Z_SOURCE=${PROJECT_SOURCE_DIR})
  set(body "")
  foreach(kv ${env})
    string(FIND "${kv}" "=" eq)
    string(SUBSTRING "${kv}" 0 ${eq} k)
    math(EXPR vstart "${eq} + 1")
    string(SUBSTRING "${kv}" ${vstart} -1 v)
    string(APPEND body "  setenv(\"${k}\", \"${v}\", 0);\n")
  endforeach()
  set(envsrc ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cpp)
  file(WRITE ${envsrc}.in "#include <cstdlib>\n__attribute__((constructor(101))) static void z_test_env() {\n${body}}\n")
  configure_file(${envsrc}.in ${envsrc} COPYONLY)
  add_executable(${name} ${Z_SOURCES} ${envsrc})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${Z_LIBS} testsupport GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  include(GoogleTest)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 ${Z_PROPERTIES})
endfunction()
