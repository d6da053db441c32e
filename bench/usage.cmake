quav_add_bench(usage SOURCES ${CMAKE_CURRENT_LIST_DIR}/usage_record.cpp LIBS quav_usage quav_base)
