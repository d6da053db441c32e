quav_add_bench(library SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/library_bench.cpp LIBS quav_library)
