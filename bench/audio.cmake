quav_add_bench(audio_pacing SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_pacing.cpp LIBS quav_engine_output)
quav_add_bench(audio_reconfigure SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_reconfigure.cpp LIBS quav_engine_output)
