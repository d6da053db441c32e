# The resampler, 44.1 to 48 kHz: cost and quality beside libsamplerate and libsoxr (Debian's
# libsamplerate0-dev and libsoxr-dev, benchmark-only dependencies) and beside the design it replaced.
quav_add_bench(resampler SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/resampler.cpp LIBS quav_tone)
pkg_check_modules(QUAV_SAMPLERATE QUIET IMPORTED_TARGET samplerate)
pkg_check_modules(QUAV_SOXR QUIET IMPORTED_TARGET soxr)
foreach(peer SAMPLERATE SOXR)
  if(QUAV_${peer}_FOUND)
    target_link_libraries(bench_resampler PRIVATE PkgConfig::QUAV_${peer})
    target_compile_definitions(bench_resampler PRIVATE QUAV_HAVE_${peer}=1)
  else()
    message(STATUS "${peer} not found: bench_resampler runs without it (./dev setup installs it)")
  endif()
endforeach()
