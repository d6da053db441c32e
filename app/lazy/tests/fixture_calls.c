// A library the lazy-linking test only calls: arguments of every kind a stub must hand on.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

// Six in registers, two on the stack.
long lazy_sum(long a, long b, long c, long d, long e, long f, long g, long h) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

// Eight in vector registers, one on the stack, an integer among them.
double lazy_mix(int n, double x0, double x1, double x2, double x3, double x4, double x5, double x6, double x7,
                double x8) {
  return n * (x0 + 2 * x1 + 3 * x2 + 4 * x3 + 5 * x4 + 6 * x5 + 7 * x6 + 8 * x7 + 9 * x8);
}

// Variadic: the count of vector registers in use travels in al.
int lazy_format(char* out, unsigned long size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(out, size, format, args);
  va_end(args);
  return n;
}

// What errno was when the call began.
int lazy_errno_seen(void) { return errno; }

int lazy_apply(int (*f)(int), int x) { return f(x); }

int lazy_square(int x) { return x * x; }
