include(GoogleTest)

# quav_add_test(<name> SOURCES ... LIBS ... [PURE | DEVICE])
# PURE marks a test of a library with no GUI, device or network needs: it also runs under the sanitizers.
# DEVICE marks tests that drive a real sound server: they run apart, with retries, since the server's
# timing on a loaded machine is not ours to control.
function(quav_add_test name)
  cmake_parse_arguments(T "PURE;DEVICE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_property(GLOBAL APPEND PROPERTY QUAV_TEST_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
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
  quav_discover_tests(${name} "${labels}")
endfunction()

# quav_discover_tests(<program> <labels>): registers a GoogleTest program's tests with ctest, with
# the labels given and those of its folder.
function(quav_discover_tests name labels)
  # A program lists its tests when ctest starts; under the sanitizers on a loaded machine a large
  # one takes longer than the default five seconds to start.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600 PROPERTIES LABELS "${labels}"
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp"
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # A discovered test takes one value a property, and a directory's labels miss tests that run in
  # the source folder: ctest sets the folder labels from a script read after the discovered tests.
  quav_folder_labels(${CMAKE_CURRENT_SOURCE_DIR} folder_labels)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${script} "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels};${folder_labels}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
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

# The labels of the tests in <dir>: folder:<path> for its path and each folder above it (the tests
# of engine/tone are folder:engine and folder:engine/tone), so that `./dev test <folder>` runs
# just those: ctest -L '^folder:engine$'.
function(quav_folder_labels dir out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  string(REPLACE "/" ";" parts "${rel}")
  set(labels)
  set(path)
  foreach(part ${parts})
    if(path)
      string(APPEND path "/")
    endif()
    string(APPEND path ${part})
    list(APPEND labels folder:${path})
  endforeach()
  set(${out} ${labels} PARENT_SCOPE)
endfunction()

# Every directory at or below <dir>, the way add_subdirectory nested them.
function(quav_dirs_below dir out)
  set(all ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    quav_dirs_below(${sub} below)
    list(APPEND all ${below})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# quav_test_folder_targets(), once every folder is added: the folder labels of the tests added
# with add_test (a directory's labels reach those, which run in their build folder), and for each
# folder with tests a target quav_tests_<folder> that builds its programs (the test programs and
# the tools its tests run), listed as "<folder> <target>" a line in quav_test_folders.txt.
function(quav_test_folder_targets)
  quav_dirs_below(${PROJECT_SOURCE_DIR} dirs)
  get_property(test_dirs GLOBAL PROPERTY QUAV_TEST_DIRS)
  set(folders)
  foreach(dir ${dirs})
    get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
    if(tests OR dir IN_LIST test_dirs)
      quav_folder_labels(${dir} labels)
      set_property(DIRECTORY ${dir} APPEND PROPERTY LABELS ${labels})
      string(REPLACE "folder:" "" names "${labels}")
      list(APPEND folders ${names})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(SORT folders)
  set(index "")
  foreach(folder ${folders})
    set(programs)
    foreach(dir ${dirs})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
      if(NOT (rel STREQUAL folder OR rel MATCHES "^${folder}/"))
        continue()
      endif()
      get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(t ${targets})
        get_target_property(type ${t} TYPE)
        get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
        if(type STREQUAL "EXECUTABLE" AND NOT excluded)
          list(APPEND programs ${t})
        endif()
      endforeach()
    endforeach()
    if(programs)
      string(MAKE_C_IDENTIFIER "quav_tests_${folder}" target)
      add_custom_target(${target})
      add_dependencies(${target} ${programs})
      string(APPEND index "${folder} ${target}\n")
    endif()
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/quav_test_folders.txt "${index}")
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/lazy.cmake)
