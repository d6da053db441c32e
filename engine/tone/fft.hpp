#pragma once
// A real FFT of even size over KissFFT, planned on a control thread; running it allocates nothing.
#include <cstddef>
#include <memory>

#include <kiss_fftr.h>

namespace quav::tone {

class RealFft {
 public:
  // n must be even and at least 2.
  explicit RealFft(int n);
  int size() const { return n_; }
  int bins() const { return n_ / 2 + 1; }
  // n samples in, n/2 + 1 bins out.
  void forward(const float* time, kiss_fft_cpx* freq) const noexcept { kiss_fftr(fwd_.get(), time, freq); }
  // n/2 + 1 bins in, n samples out, scaled by n (unnormalised).
  void inverse(const kiss_fft_cpx* freq, float* time) const noexcept { kiss_fftri(inv_.get(), freq, time); }

 private:
  struct Free {
    void operator()(void* p) const { kiss_fftr_free(p); }
  };
  int n_;
  std::unique_ptr<kiss_fftr_state, Free> fwd_, inv_;
};

}  // namespace quav::tone
