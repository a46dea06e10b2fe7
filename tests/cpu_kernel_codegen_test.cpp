// Counts the sine and cosine evaluations of one kernel call by standing in
// for the C library's functions. A compiler that folded, hoisted or cached
// them would make fewer calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "cpu/cpu_kernel.h"

namespace {
int g_sin = 0;
int g_cos = 0;

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
double sin(double x) {
  ++g_sin;
  static auto real = Next<double (*)(double)>("sin");
  return real(x);
}
double cos(double x) {
  ++g_cos;
  static auto real = Next<double (*)(double)>("cos");
  return real(x);
}
void sincos(double x, double* s, double* c) {
  ++g_sin;
  ++g_cos;
  static auto real = Next<void (*)(double, double*, double*)>("sincos");
  real(x, s, c);
}
}

TEST(CpuKernelCodegen, EveryCallEvaluatesAllSinesAndCosines) {
  CpuKernelData d;
  for (int call = 1; call <= 3; ++call) {
    g_sin = g_cos = 0;
    CpuFftKernel(d.srcTable, d.dstTable);
    EXPECT_EQ(g_sin, 896) << "call " << call;
    EXPECT_EQ(g_cos, 896) << "call " << call;
  }
}
