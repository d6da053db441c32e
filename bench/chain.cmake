# The whole chain through the engine's offline render: GM song, click and one tone strip.
quav_add_bench(chain_render SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/chain_render.cpp
  LIBS quav_app quav_sampler quav_sf2_synth quav_engine)
