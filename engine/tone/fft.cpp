#include "engine/tone/fft.hpp"

#include <new>
#include <stdexcept>

namespace quav::tone {

RealFft::RealFft(int n) : n_(n) {
  if (n < 2 || n % 2 != 0) throw std::invalid_argument("a real FFT needs an even size");
  fwd_.reset(kiss_fftr_alloc(n, 0, nullptr, nullptr));
  inv_.reset(kiss_fftr_alloc(n, 1, nullptr, nullptr));
  if (!fwd_ || !inv_) throw std::bad_alloc();
}

}  // namespace quav::tone
