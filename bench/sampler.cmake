quav_add_bench(sampler_voices SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sampler_voices.cpp LIBS quav_sampler)
