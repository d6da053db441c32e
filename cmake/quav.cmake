include(GoogleTest)

# quav_add_test(<name> SOURCES ... LIBS ... [PURE | DEVICE])
# PURE marks a test of a library with no GUI, device or network needs: it also runs under the sanitizers.
# DEVICE marks tests that drive a real sound server: they run apart, with retries, since the server's
# timing on a loaded machine is not ours to control.
function(quav_add_test name)
  cmake_parse_arguments(T "PURE;DEVICE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # The test code itself ships nowhere: -O1 compiles it in about two thirds of -O2's time, and line
  # tables (-g1) keep a failure's file and line at about two thirds of full debug information's cost.
  # The libraries it links keep their own optimisation and debug information.
  target_compile_options(${name} PRIVATE "$<$<CONFIG:Release,RelWithDebInfo>:-O1;-g1>")
  # Compiled in batches of files, a test program builds the test framework's and the JSON
  # library's templates once a batch instead of once a file: less than half the compile time.
  if(QUAV_TEST_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(QUAV_TEST_PCH)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
  endif()
  set(labels unit)
  if(T_DEVICE)
    set(labels device)
  endif()
  if(T_PURE)
    set(labels pure)
    add_dependencies(quav_pure_tests ${name})
  elseif(QUAV_SANITIZE)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}"
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp"
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# quav_add_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program built as bench_<name>.
function(quav_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  add_dependencies(quav_benches bench_${name})
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/realtime.cmake)
