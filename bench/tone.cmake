quav_add_bench(tone_amp SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tone_amp.cpp LIBS quav_amp_model)
quav_add_bench(tone_convolver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tone_convolver.cpp LIBS quav_tone)
