# Loading a piece as engine_load does (JSON text to the engine's timeline), beside the bare JSON parse.
quav_add_bench(playback_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/playback_load.cpp LIBS quav_engine quav_base)
