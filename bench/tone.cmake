quav_add_bench(tone_amp SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tone_amp.cpp LIBS quav_amp_model)
quav_add_bench(tone_convolver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tone_convolver.cpp LIBS quav_tone)
target_sources(bench_tone_amp PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tone_amp_baseline.cpp)
