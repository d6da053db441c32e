# Sound packs: reading and listing packs, loading an instrument on 1 to 8 workers and a cache-hit
# prepare, beside the bare file-system work; decoding beside libsndfile when it is installed.
quav_add_bench(packs_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/packs_load.cpp LIBS quav_packs quav_packs_tools)
quav_add_bench(packs_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/packs_decode.cpp LIBS quav_packs quav_packs_tools)
pkg_check_modules(QUAV_SNDFILE QUIET IMPORTED_TARGET sndfile)
if(QUAV_SNDFILE_FOUND)
  target_link_libraries(bench_packs_decode PRIVATE PkgConfig::QUAV_SNDFILE)
  target_compile_definitions(bench_packs_decode PRIVATE QUAV_HAVE_SNDFILE=1)
endif()
