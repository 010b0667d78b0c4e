# One library per source folder. Sources are globbed so that adding a file
# needs no edit here; the DEPS list is the folder's manifest of what it uses.

function(ks_add_subdirectory_if_present dir)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# ks_library(<name> [SHARED|OBJECT] [DEPS <targets>...] [LIBS <system libs>...])
# SHARED makes one copy for the whole process, as the stand-in layer must be
# for the program and the companion libraries it loads. OBJECT is a room of
# that layer: its objects go into the one shared library, and its DEPS are
# the rooms below it whose headers it uses.
function(ks_library name)
  cmake_parse_arguments(A "SHARED;OBJECT" "" "DEPS;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(A_SHARED)
    add_library(${name} SHARED ${srcs})
  elseif(A_OBJECT)
    add_library(${name} OBJECT ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_LIBS})
endfunction()

# ks_tests(<name> [DEPS <targets>...]): every *_test.cpp of the current folder
# in one GoogleTest program, each test registered with CTest on its own.
function(ks_tests name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_helpers.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} test_support GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # A test that skips itself (a tool it needs is missing) shows as skipped.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  # The tests share one process as well as they run apart, in any order:
  # state one leaves behind shows here, not in the runs one by one.
  add_test(NAME ${name}.OneProcessShuffled COMMAND ${name} --gtest_shuffle)
  set_tests_properties(${name}.OneProcessShuffled PROPERTIES TIMEOUT 600)
endfunction()
