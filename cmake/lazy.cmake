# Executables that load their shared libraries when they first call into one, not at start.
#
# A start maps and relocates every library an executable names, and their own: for quavelin that
# is GTK, WebKit and some two hundred libraries, most of a one-shot command's start, which needs
# none of them. Such an executable is linked twice. The first link is the usual one; the stub tool
# (app/lazy/stub_tool.cpp) reads what it imports and from which library, and writes a stub for
# each function. The second link takes the stubs in place of those libraries (--as-needed drops
# them), and a stub's first call loads its library (app/lazy/bind.cpp). A library the program
# takes data from stays loaded at start, as do the C and C++ runtimes; the build prints which are
# which. The program stays one file, installed and updated as before.
#
# Libraries are still found the loader's way, by soname: nothing about where they come from
# changes, so neither does who can replace one.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(QUAV_LAZY_DEFAULT ON)
else()
  set(QUAV_LAZY_DEFAULT OFF)  # the stubs are x86-64 code
endif()
option(QUAV_LAZY_LIBRARIES "Link executables so that they load their shared libraries when first called"
       ${QUAV_LAZY_DEFAULT})

# quav_add_lazy_executable(<name> SOURCES ... LIBS ... [EAGER soname...])
# The sources become the object library <name>_objects (give it the compile settings); <name> is
# the executable. EAGER names libraries to load at start all the same.
function(quav_add_lazy_executable name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS;EAGER" ${ARGN})
  add_library(${name}_objects OBJECT ${L_SOURCES})
  target_link_libraries(${name}_objects PUBLIC ${L_LIBS} quav_lazy)
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${name}_objects)
  if(NOT QUAV_LAZY_LIBRARIES)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_lazy)
  # The usual link, without debug information: only its imports are read.
  add_executable(${name}_imports)
  target_link_libraries(${name}_imports PRIVATE ${name}_objects)
  target_link_options(${name}_imports PRIVATE -Wl,--as-needed -s)
  set_target_properties(${name}_imports PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir} EXCLUDE_FROM_ALL ON)
  set(eager)
  foreach(soname ${L_EAGER})
    list(APPEND eager --eager ${soname})
  endforeach()
  add_custom_command(
    OUTPUT ${dir}/stubs.cpp ${dir}/libraries.txt
    COMMAND quav_lazy_stubs $<TARGET_FILE:${name}_imports> ${dir}/stubs.cpp ${dir}/libraries.txt ${eager}
    DEPENDS ${name}_imports quav_lazy_stubs
    COMMENT "Writing the stubs through which ${name} loads its libraries"
    VERBATIM)
  target_sources(${name} PRIVATE ${dir}/stubs.cpp)
  target_link_options(${name} PRIVATE -Wl,--as-needed)
  # A library the stubs were to stand for but the program still needs at start fails the build.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND quav_lazy_stubs --check $<TARGET_FILE:${name}> ${dir}/libraries.txt
    VERBATIM)
endfunction()
