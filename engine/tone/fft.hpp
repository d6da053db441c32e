#pragma once
// A real FFT of power-of-two size with its spectrum in separate real and imaginary arrays, the
// layout the convolver's multiply-accumulate runs on. Planned on a control thread; running it
// allocates nothing. Our own rather than KissFFT's: at the convolver's sizes its butterflies
// took more time than all the partitions' products together.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quav::tone {

class RealFft {
 public:
  // n must be a power of two, at least 2.
  explicit RealFft(std::size_t n);
  std::size_t size() const { return n_; }
  std::size_t bins() const { return h_ + 1; }
  // n samples in, n/2 + 1 bins out.
  void forward(const float* time, float* re, float* im) noexcept;
  // n/2 + 1 bins in, n samples out, scaled by n (unnormalised); the imaginary parts of the
  // first and last bins are taken as 0.
  void inverse(const float* re, const float* im, float* time) noexcept;

 private:
  void complex_fft(float* re, float* im) const noexcept;

  std::size_t n_, h_;                       // h_ = n / 2, the complex FFT's size
  std::vector<std::uint32_t> reversed_;     // bit-reversed index, h_ entries
  std::vector<float> tw_re_, tw_im_;        // stage of half-size s at [s, 2s)
  std::vector<float> split_re_, split_im_;  // e^{-2 pi i k / n}, k <= h_
  std::vector<float> zr_, zi_;
  std::vector<float> sr_, si_;  // the inverse's half-size spectrum before its bit reversal
};

}  // namespace quav::tone
