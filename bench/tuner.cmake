# The tuner's pitch detection beside aubio's YIN (Debian's libaubio-dev, a benchmark-only dependency).
pkg_check_modules(QUAV_AUBIO IMPORTED_TARGET aubio)
if(QUAV_AUBIO_FOUND)
  quav_add_bench(tuner_pitch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tuner_pitch.cpp LIBS quav_tuner PkgConfig::QUAV_AUBIO)
else()
  message(STATUS "aubio not found: bench_tuner_pitch is not built (./dev setup installs libaubio-dev)")
endif()
