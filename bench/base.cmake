quav_add_bench(base_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/base_json.cpp LIBS quav_base)
