quav_add_bench(library SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/library_bench.cpp LIBS quav_library)
quav_add_bench(library_tab_import SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/library_tab_import.cpp LIBS quav_library)
