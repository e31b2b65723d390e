# kbo_module(NAME [QT] [LAYER] [DEPS lib...] [PUBLIC_DEPS lib...] [TEST_DEPS lib...])
#
# One static library from the .cpp files directly in the calling folder and,
# when test/*.cpp exists, one GoogleTest binary NAME_test registered with
# CTest. Sources are globbed so that adding a file never means editing a
# shared list.
#
# DEPS are private to the library; PUBLIC_DEPS are those its public headers
# need, which its users get too. Include roots: a module under src/ has src/
# and the interface layer (platform/api, target kbo_api); a module under
# sim/ (a simulation) has sim/ as well and passes it on, one under testkit/
# (test support) testkit/; a module under platform/ has platform/ as well,
# and passes it on, except a LAYER: a platform layer that the program links,
# whose users reach it only through its headers in platform/api.
function(kbo_module NAME)
  cmake_parse_arguments(M "QT;LAYER" "" "DEPS;PUBLIC_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${NAME} STATIC ${srcs})
    kbo_unity(${NAME})
    set(pub PUBLIC)
    set(priv PRIVATE)
  else()
    add_library(${NAME} INTERFACE)
    set(pub INTERFACE)
    set(priv INTERFACE)
  endif()
  if(M_QT)
    set_target_properties(${NAME} PROPERTIES AUTOMOC ON)
  endif()
  target_include_directories(${NAME} ${pub} ${PROJECT_SOURCE_DIR}/src)
  set(test_includes)
  set(root)
  foreach(top platform sim testkit)
    string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/${top}/" at)
    if(at EQUAL 0)
      set(root ${top})
    endif()
  endforeach()
  if(root STREQUAL "platform" AND M_LAYER)
    target_include_directories(${NAME} ${priv} ${PROJECT_SOURCE_DIR}/platform)
    set(test_includes ${PROJECT_SOURCE_DIR}/platform)
  elseif(root)
    target_include_directories(${NAME} ${pub} ${PROJECT_SOURCE_DIR}/${root})
  endif()
  target_link_libraries(${NAME} ${pub} kbo_api ${M_PUBLIC_DEPS} Threads::Threads)
  if(M_DEPS)
    target_link_libraries(${NAME} ${priv} ${M_DEPS})
  endif()
  # A module's tests see what the module sees.
  kbo_module_tests(${NAME} ${NAME} ${M_DEPS} ${M_TEST_DEPS})
  if(test_includes AND TARGET ${NAME}_test)
    target_include_directories(${NAME}_test PRIVATE ${test_includes})
  endif()
endfunction()

# The files of a library compile in units of up to 8 (CMake's unity build):
# the standard library, fmt, Boost.JSON and Qt headers they share are then
# parsed once a unit rather than once a file (docs/build-time.md
# has the figures). An edit of one file recompiles its unit of 8; configure
# with -DKBO_UNITY=OFF to compile file by file while editing one module at
# length. Names at file scope, helpers in anonymous namespaces included,
# must be unique within a library, not only within today's units: a new
# file moves the others between units.
option(KBO_UNITY "Compile the files of each library in units of up to 8" ON)
function(kbo_unity TARGET)
  if(KBO_UNITY)
    set_target_properties(${TARGET} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A class in an anonymous namespace is file-local as intended; in a unit
    # of several files g++ takes each file for a header and warns.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${TARGET} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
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
  set_target_properties(${tname}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # moc runs for the tests of a module that uses Qt (a QT module, or one
  # whose tests link Qt themselves); for the others it would only scan the
  # files and compile an empty unit.
  set(moc OFF)
  if(TARGET ${LIB})
    get_target_property(moc ${LIB} AUTOMOC)
  endif()
  foreach(dep ${ARGN})
    if(dep MATCHES "^Qt5::")
      set(moc ON)
    endif()
  endforeach()
  if(moc)
    set_target_properties(${tname}_test PROPERTIES AUTOMOC ON)
  endif()
  target_link_libraries(${tname}_test PRIVATE ${LIB} ${ARGN} kbo_testkit GTest::gtest GTest::gmock Boost::json
    Threads::Threads)
  kbo_test_pch(${tname}_test)
  # The test files of a binary compile as one unit: the GoogleTest, standard
  # library and Boost.JSON templates they share are then instantiated and
  # compiled once a binary rather than once a file (a third of the time).
  # A binary of more than 16 files compiles in as few units of equal size,
  # so that two cores share its build. Names at file scope, helpers in
  # anonymous namespaces included, must therefore be unique within a test
  # binary. Binaries listed in KBO_SEPARATE_TESTS still compile file by file.
  if(KBO_UNITY_TESTS AND NOT ${tname}_test IN_LIST KBO_SEPARATE_TESTS)
    list(LENGTH tests count)
    math(EXPR units "(${count} + 15) / 16")
    math(EXPR batch "(${count} + ${units} - 1) / ${units}")
    set_target_properties(${tname}_test PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
  # Most test binaries have nothing for moc; their empty moc unit needs no
  # precompiled header.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${tname}_test_autogen/mocs_compilation.cpp
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  # The label names the binary, so that a subset runs with ctest -L.
  # The binary's tests (and its listing) run through env(1) with the
  # environment of kbo_test_env: GoogleTest's discovery passes a test
  # executor on as separate arguments, where a list in the ENVIRONMENT
  # property would be split into property names.
  kbo_test_env(env ${tname}_test)
  set_property(TARGET ${tname}_test PROPERTY CROSSCOMPILING_EMULATOR ${KBO_ENV_PROGRAM} ${env})
  # The listing is bounded as a test is (DISCOVERY_TIMEOUT, 5 s unless
  # given): on a busy machine a binary that links Qt took longer than 5 s
  # only to load and list its tests, and CTest then ran none of them.
  gtest_discover_tests(${tname}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "KBO_INSTALL_DIR=${KBO_INSTALL_DIR}" TIMEOUT 120 LABELS ${tname}_test)
endfunction()

# The environment every test runs in (kbo_test_env(OUT NAME) sets OUT to it):
# a HOME of its own for each test binary or test (NAME), so that nothing a
# test or the player under test writes into the home folder (the Videos and
# Pictures folders of recordings and screenshots, settings, desktop files)
# reaches the user's; the user's cache folder stays (XDG_CACHE_HOME), so that
# Qt's compiled QML, the font and shader caches stay warm and a start-up
# takes as long under test as outside it. The players under test start no
# hardware-encoder probe (KBO_ENCODER_PROBE=0).
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(KBO_TEST_CACHE_HOME "$ENV{XDG_CACHE_HOME}" CACHE PATH "The cache folder tests keep")
else()
  set(KBO_TEST_CACHE_HOME "$ENV{HOME}/.cache" CACHE PATH "The cache folder tests keep")
endif()
find_program(KBO_ENV_PROGRAM env REQUIRED)
function(kbo_test_env OUT NAME)
  set(home ${CMAKE_BINARY_DIR}/test-home/${NAME})
  file(MAKE_DIRECTORY ${home})
  set(${OUT} "HOME=${home};XDG_CACHE_HOME=${KBO_TEST_CACHE_HOME};KBO_ENCODER_PROBE=0" PARENT_SCOPE)
endfunction()

# kbo_test_env_apply(TEST...): gives tests made with add_test the environment
# of kbo_test_env; call it in the folder that added them (CMake sets a test's
# properties only there). The binaries of kbo_module_tests get it as their
# tests are discovered.
function(kbo_test_env_apply)
  foreach(t ${ARGN})
    kbo_test_env(env ${t})
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT ${env})
  endforeach()
endfunction()

# Test files spend most of their compile time parsing GoogleTest, the
# standard library and Boost.JSON. One precompiled header
# (cmake/KboTestPch.h), made once by the kbo_test_pch program, serves every
# test binary: all of them build with the same options and definitions,
# which a precompiled header needs: each links Boost.JSON and the thread
# library and defines _REENTRANT, for their definitions, and each is
# position-independent code, as the Qt ones must be.
function(kbo_test_pch_host)
  add_executable(kbo_test_pch ${PROJECT_SOURCE_DIR}/cmake/KboTestPch.cpp)
  target_link_libraries(kbo_test_pch PRIVATE GTest::gtest GTest::gmock Boost::json Threads::Threads)
  target_precompile_headers(kbo_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/KboTestPch.h)
  kbo_test_options(kbo_test_pch)
endfunction()

function(kbo_test_pch TARGET)
  target_precompile_headers(${TARGET} REUSE_FROM kbo_test_pch)
  kbo_test_options(${TARGET})
endfunction()

# Test files build at -O1: their bodies are long runs of GoogleTest macros
# that -O2 spends a fifth more compile time on, for tests that time nothing
# (speed is measured in bench/). g++ 12 loses the system-header mark of
# std::string's inlined copies when they come from a precompiled header, and
# its known false array-bounds reports on string concatenation (array
# bounds, string overflow, restrict) then surface in test bodies.
function(kbo_test_options TARGET)
  target_compile_options(${TARGET} PRIVATE -O1 -fPIC)
  # SDL's flags define _REENTRANT for the gamepad tests; every test binary
  # defines it alike (glibc no longer reads it).
  target_compile_definitions(${TARGET} PRIVATE _REENTRANT)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${TARGET} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict)
    # A fixture in an anonymous namespace is file-local as intended; in a
    # unit of several test files g++ takes each file for a header and warns.
    target_compile_options(${TARGET} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# kbo_standin(TARGET): a program or library of sim/, testkit/ or a platform
# library loaded by name (built with add_executable or add_library by its
# folder) sees the base modules' headers (src/), the simulations' (sim/) and
# the interface layer; tools/check-layers.py keeps it to what its layer may see.
function(kbo_standin TARGET)
  target_include_directories(${TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/sim)
  target_link_libraries(${TARGET} PRIVATE kbo_api)
endfunction()

# kbo_bench(NAME DEPS lib...): bench/NAME/*_bench.cpp as one Google Benchmark
# binary; built by default, never run by CTest.
function(kbo_bench NAME)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  add_executable(${NAME}_bench ${srcs})
  set_target_properties(${NAME}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${NAME}_bench PRIVATE ${B_DEPS} benchmark::benchmark_main)
  # A benchmark sees what tests see: the kits, the simulations and the
  # layers' test controls (the simulated wave device).
  target_include_directories(${NAME}_bench PRIVATE ${PROJECT_SOURCE_DIR}/testkit ${PROJECT_SOURCE_DIR}/sim
    ${PROJECT_SOURCE_DIR}/platform)
  # A smoke run: every benchmark once, for as short a time as it allows, so
  # one that no longer starts or aborts fails the suite. Its figures mean
  # nothing; the benchmarks are measured by hand.
  # KBO_BENCH_SMOKE tells a benchmark whose one iteration is long (a scan of
  # a hundred clips) to use a small fixture.
  add_test(NAME ${NAME}_bench_smoke COMMAND ${NAME}_bench --benchmark_min_time=0.000001)
  kbo_test_env_apply(${NAME}_bench_smoke)
  set_property(TEST ${NAME}_bench_smoke APPEND PROPERTY ENVIRONMENT KBO_BENCH_SMOKE=1)
  set_tests_properties(${NAME}_bench_smoke PROPERTIES LABELS bench_smoke TIMEOUT 600)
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

# kbo_fuzz(NAME source... [CORPUS folder] DEPS lib...): a fuzz target in
# build/fuzz whose sources define LLVMFuzzerTestOneInput, with its seed
# corpus in the calling folder's corpus/ (or the CORPUS folder there, for
# a folder of several targets that read different inputs). With -DKBO_FUZZ=ON (clang only) the whole build is
# compiled with -fsanitize=fuzzer-no-link,address,undefined, so the targets
# run instrumented, and each is a libFuzzer binary (tools/fuzz.sh runs them).
# Otherwise the shared replay main (testkit/testkit/KboFuzzReplay.cpp) runs
# the inputs named on its command line, and CTest replays the seed corpus
# (NAME_corpus): every input a fuzzer once found stays a regression test.
option(KBO_FUZZ "Build instrumented libFuzzer targets (clang)" OFF)
if(KBO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KBO_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # A finding stops the run (libFuzzer keeps the input): UBSan does not go on.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # -O1 compiles a third faster than -O2 under the sanitizers and is what
  # libFuzzer builds usually take; line tables are enough for the reports.
  # A build that only replays the seed corpora (tools/fuzz-ci.sh) takes -O0:
  # it compiles faster still, and the replay takes seconds either way.
  set(KBO_FUZZ_OPT "-O1" CACHE STRING "Optimisation of the fuzz build (-O1 to fuzz, -O0 to only replay)")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${KBO_FUZZ_OPT} -g1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "${KBO_FUZZ_OPT} -g1 -DNDEBUG")
endif()
function(kbo_fuzz NAME)
  cmake_parse_arguments(F "" "CORPUS" "DEPS" ${ARGN})
  if(NOT F_CORPUS)
    set(F_CORPUS corpus)
  endif()
  add_executable(${NAME} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${NAME} PRIVATE ${F_DEPS})
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(KBO_FUZZ)
    target_link_options(${NAME} PRIVATE -fsanitize=fuzzer)
    set(replay -runs=0)
  else()
    target_sources(${NAME} PRIVATE ${PROJECT_SOURCE_DIR}/testkit/testkit/KboFuzzReplay.cpp)
    set(replay)
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
    add_test(NAME ${NAME}_corpus COMMAND ${NAME} ${replay} ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
    kbo_test_env_apply(${NAME}_corpus)
    set_tests_properties(${NAME}_corpus PROPERTIES TIMEOUT 300)
  endif()
endfunction()
