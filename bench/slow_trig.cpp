// A real slowdown to catch: loaded with LD_PRELOAD, the C library's sines
// and cosines each spin TW_SLOW_TRIG_SPIN rounds (default 8) before
// giving the same value, so the CPU stage's kernel runs slower and its
// scores' bits are untouched. For measuring the verdicts on real runs.
#include <dlfcn.h>

#include <cstdlib>

namespace {

int Spin() {
  static const int rounds = [] {
    const char* text = std::getenv("TW_SLOW_TRIG_SPIN");
    return text != nullptr ? std::atoi(text) : 8;
  }();
  return rounds;
}

void Waste() {
  volatile int sink = 0;
  for (int i = Spin(); i > 0; --i) sink = sink + 1;
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

double sin(double x) {
  static const auto real = Next<double (*)(double)>("sin");
  Waste();
  return real(x);
}

double cos(double x) {
  static const auto real = Next<double (*)(double)>("cos");
  Waste();
  return real(x);
}

void sincos(double x, double* s, double* c) {
  static const auto real = Next<void (*)(double, double*, double*)>("sincos");
  Waste();
  Waste();
  real(x, s, c);
}

}  // extern "C"
