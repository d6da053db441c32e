# quav_add_fuzzer(<name> ENTRY <file> [SOURCES ...] [FLAGS ...] [LINK ...] [DICT <file>] [SEEDS <folder>])
# A libFuzzer program over the entry file and the sources it reads, built with clang in the sanitizer
# build (when clang has libFuzzer) and run there for QUAV_FUZZ_SECONDS as a test labelled pure.
# New finds go to a corpus folder in the build tree; SEEDS holds the committed starting inputs.
set(QUAV_FUZZ_SECONDS 15 CACHE STRING "How long each fuzz target runs in the sanitizer tests")

function(quav_add_fuzzer name)
  if(NOT QUAV_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(F "" "ENTRY;DICT;SEEDS" "SOURCES;FLAGS;LINK" ${ARGN})
  find_program(QUAV_FUZZ_CLANGXX NAMES clang++ clang++-14)
  if(NOT QUAV_FUZZ_CLANGXX)
    return()
  endif()
  file(GLOB fuzzer_lib /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
  if(NOT fuzzer_lib)
    return()
  endif()
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${bin}
    COMMAND ${QUAV_FUZZ_CLANGXX} -std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${PROJECT_SOURCE_DIR} ${F_FLAGS}
            ${F_ENTRY} ${F_SOURCES} ${F_LINK} -o ${bin}
    DEPENDS ${F_ENTRY} ${F_SOURCES}
    COMMENT "Building the fuzzer ${name} with clang"
    COMMAND_EXPAND_LISTS)
  add_custom_target(${name}_build DEPENDS ${bin})
  add_dependencies(quav_pure_tests ${name}_build)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(args -max_total_time=${QUAV_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048)
  if(F_DICT)
    list(APPEND args -dict=${F_DICT})
  endif()
  add_test(NAME ${name} COMMAND ${bin} ${args} ${corpus} ${F_SEEDS})
  set_tests_properties(${name} PROPERTIES LABELS "pure;fuzz" TIMEOUT 120)
endfunction()
