# quav_realtime_optimise(<target>): the libraries that run on the audio thread, built at -O3. At
# -O2 GCC leaves their multiply-accumulate loops scalar. No -march: a shipped binary meets CPUs
# other than the build machine's, so the hot loops that gain from AVX2 carry their own
# run-time-dispatched copies (target_clones). Configure with -DQUAV_VECTOR_REPORT=ON to see
# which loops GCC vectorised (-fopt-info-vec-optimized).
option(QUAV_VECTOR_REPORT "Report the vectorised loops of the real-time libraries" OFF)

function(quav_realtime_optimise target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O3>)
  if(QUAV_VECTOR_REPORT)
    target_compile_options(${target} PRIVATE -fopt-info-vec-optimized)
  endif()
endfunction()
