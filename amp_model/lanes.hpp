#pragma once
// A register of N floats as the compiler's own vector type, for the kernels that pick their width
// at compile time (their arithmetic is written once for SSE, AVX2 and AVX-512 widths).

namespace quav::amp_model {

template <int N>
struct Lanes {
  using type [[gnu::vector_size(N * sizeof(float))]] = float;
};
template <int N>
using Lane = typename Lanes<N>::type;

}  // namespace quav::amp_model
