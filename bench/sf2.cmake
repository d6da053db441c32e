# The SoundFont synthesizer: render (three generated songs) and load times, beside FluidSynth when it
# is installed.
quav_add_bench(sf2_render SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sf2_render.cpp ${CMAKE_CURRENT_SOURCE_DIR}/sf2_songs.cpp
  ${PROJECT_SOURCE_DIR}/sf2_synth/tools/smf.cpp
  LIBS quav_sf2_synth)
quav_add_bench(sf2_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sf2_load.cpp LIBS quav_sf2_synth)
pkg_check_modules(QUAV_FLUIDSYNTH QUIET IMPORTED_TARGET fluidsynth)
if(QUAV_FLUIDSYNTH_FOUND)
  foreach(b bench_sf2_render bench_sf2_load)
    target_link_libraries(${b} PRIVATE PkgConfig::QUAV_FLUIDSYNTH)
    target_compile_definitions(${b} PRIVATE QUAV_HAVE_FLUIDSYNTH=1)
  endforeach()
endif()
