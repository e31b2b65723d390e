# kbo_module(NAME [QT] [DEPS lib...] [TEST_DEPS lib...])
#
# One static library from the .cpp files directly in the calling folder, with
# src/ (and platform/) as include roots, and, when test/*.cpp exists, one
# GoogleTest binary NAME_test registered with CTest. Sources are globbed so
# that adding a file never means editing a shared list.
function(kbo_module NAME)
  cmake_parse_arguments(M "QT" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${NAME} STATIC ${srcs})
    set(vis PUBLIC)
  else()
    add_library(${NAME} INTERFACE)
    set(vis INTERFACE)
  endif()
  if(M_QT)
    set_target_properties(${NAME} PROPERTIES AUTOMOC ON)
  endif()
  target_include_directories(${NAME} ${vis} ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/platform)
  target_link_libraries(${NAME} ${vis} ${M_DEPS} Threads::Threads)
  kbo_module_tests(${NAME} ${NAME} ${M_TEST_DEPS})
endfunction()

# Test binary of a module: every test/*.cpp, linked with the module and the
# shared test main (which gives each test process its own KBO_ROOT).
function(kbo_module_tests NAME LIB)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
  if(NOT tests)
    return()
  endif()
  string(REPLACE "/" "_" tname ${NAME})
  add_executable(${tname}_test ${tests})
  set_target_properties(${tname}_test PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
  target_link_libraries(${tname}_test PRIVATE ${LIB} ${ARGN} kbo_testkit GTest::gtest GTest::gmock)
  gtest_discover_tests(${tname}_test DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "KBO_INSTALL_DIR=${KBO_INSTALL_DIR}" TIMEOUT 120)
endfunction()

# kbo_bench(NAME DEPS lib...): bench/NAME/*_bench.cpp as one Google Benchmark
# binary; built by default, never run by CTest.
function(kbo_bench NAME)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  add_executable(${NAME}_bench ${srcs})
  set_target_properties(${NAME}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${NAME}_bench PRIVATE ${B_DEPS} benchmark::benchmark_main)
endfunction()

# Adds every immediate sub-folder of the calling folder that has a CMakeLists.txt.
macro(kbo_add_subdirs)
  file(GLOB _kbo_children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_kbo_child ${_kbo_children})
    if(IS_DIRECTORY ${_kbo_child} AND EXISTS ${_kbo_child}/CMakeLists.txt)
      add_subdirectory(${_kbo_child})
    endif()
  endforeach()
endmacro()

# kbo_fuzz(NAME source... DEPS lib...): a fuzz target in build/fuzz whose
# sources define LLVMFuzzerTestOneInput. With clang and -DKBO_FUZZ=ON (the
# whole build under -fsanitize=fuzzer-no-link,address) it is a libFuzzer
# target; otherwise the shared replay main (platform/testkit/KboFuzzReplay.cpp)
# runs the input files named on its command line.
option(KBO_FUZZ "Build libFuzzer targets (clang)" OFF)
function(kbo_fuzz NAME)
  cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
  add_executable(${NAME} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${NAME} PRIVATE ${F_DEPS})
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(KBO_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_link_options(${NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${NAME} PRIVATE ${PROJECT_SOURCE_DIR}/platform/testkit/KboFuzzReplay.cpp)
  endif()
endfunction()
