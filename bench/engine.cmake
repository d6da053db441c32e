quav_add_bench(engine_render SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_render.cpp LIBS quav_engine)
quav_add_bench(engine_seek SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_seek.cpp LIBS quav_engine)
