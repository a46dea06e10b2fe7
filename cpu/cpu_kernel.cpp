#include "cpu/cpu_kernel.h"

#include <cmath>

int32_t g_OutputStride = 0;

namespace {

// Rounds a double to float once.
inline float F(double v) { return static_cast<float>(v); }

// Hides a value from the optimiser, so that nothing derived from it (the
// angles, their sines and cosines) is folded at build time or hoisted out of
// the call that uses it.
inline float Opaque(float v) {
  asm volatile("" : "+x"(v));
  return v;
}

constexpr int kPasses = 32;
constexpr int kPairsPerPass = 4;
// Where the k-th value of a transform left in bit-reversed order sits.
constexpr int kBitReversed[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

CpuKernelData::CpuKernelData() {
  for (int k = 0; k < 8; ++k) {
    srcValues[k] = {static_cast<float>(k + 1), static_cast<float>(k + 1)};
    dstValues[k] = {0.0f, 0.0f};
    srcTable[k] = &srcValues[k];
    dstTable[k] = &dstValues[k];
  }
}

void FT2(Float2& a, Float2& b) {
  float t = a.x;
  a.x = a.x + b.x;
  b.x = t - b.x;
  t = a.y;
  a.y = a.y + b.y;
  b.y = t - b.y;
}

// Products are exact in double; only the two-term result is rounded to float.
void CMUL_forward(Float2& a, double bx, double by) {
  const float t = a.x;
  a.x = F(double{t} * bx - double{a.y} * by);
  a.y = F(double{t} * by + double{a.y} * bx);
}

void UPD_forward(Float2& a, Float2& b) {
  const float A = a.x;
  const float B = b.y;
  a.x = a.x + b.y;
  b.y = a.y + b.x;
  a.y = a.y - b.x;
  b.x = A - B;
}

namespace {

// The transforms work on the eight values in registers and store them back
// once: the tables never hold one value twice, so this is the same as
// working through the pointers step by step.
struct Values {
  Float2 v[8];
  explicit Values(Float2* const D[8]) {
    for (int k = 0; k < 8; ++k) v[k] = *D[k];
  }
  void StoreTo(Float2* const D[8]) const {
    for (int k = 0; k < 8; ++k) *D[k] = v[k];
  }
};

inline void Forward4(Float2 (&D)[8]) {
  FT2(D[0], D[2]);
  FT2(D[1], D[3]);
  FT2(D[0], D[1]);
  UPD_forward(D[2], D[3]);
}

inline void Forward8(Float2 (&D)[8]) {
  constexpr double c = double{kCpuKernelPhase};
  FT2(D[0], D[4]);
  FT2(D[1], D[5]);
  FT2(D[2], D[6]);
  FT2(D[3], D[7]);
  UPD_forward(D[4], D[6]);
  UPD_forward(D[5], D[7]);
  CMUL_forward(D[5], c, -c);
  CMUL_forward(D[7], -c, -c);
  Forward4(D);
  FT2(D[4], D[5]);
  FT2(D[6], D[7]);
}

// d <- d * (cs + i*sn), sn and cs already rounded to float.
inline void Rotate(Float2& d, double sn, double cs) {
  const float t = d.x;
  d.x = F(double{t} * cs - double{d.y} * sn);
  d.y = F(double{t} * sn + double{d.y} * cs);
}

inline void Twiddle8(Float2 (&D)[8], float phase) {
  // All fourteen sines and cosines first: the values stay in registers
  // across the library calls instead of being saved around each one.
  const double p = double{Opaque(phase)};
  double sn[8];
  double cs[8];
  for (int k = 1; k <= 7; ++k) {
    // k * phase is exact in double; each angle is rounded once.
    const double angle = F(k * p);
    sn[k] = F(std::sin(angle));
    cs[k] = F(std::cos(angle));
  }
  for (int k = 1; k <= 7; ++k) Rotate(D[kBitReversed[k]], sn[k], cs[k]);
}

}  // namespace

void FFT_forward_4(Float2* const D[8]) {
  Values values(D);
  Forward4(values.v);
  values.StoreTo(D);
}

void FFT_forward_8(Float2* const D[8]) {
  Values values(D);
  Forward8(values.v);
  values.StoreTo(D);
}

void TWIDDLE(Float2& d, float angle) {
  Rotate(d, F(std::sin(double{angle})), F(std::cos(double{angle})));
}

void TWIDDLE_8(Float2* const D[8], float phase) {
  Values values(D);
  Twiddle8(values.v, phase);
  values.StoreTo(D);
}

void CpuFftKernel(Float2* const srcTable[8], Float2** dstTable) {
  // Volatile, so that repeated writes to one entry are all made although
  // nothing reads them.
  Float2* volatile* const out = dstTable;
  for (int pass = 0; pass < kPasses; ++pass) {
    Float2* D[8];
    for (int k = 0; k < 8; ++k) D[k] = srcTable[k];
    Values values(D);
    for (int pair = 0; pair < kPairsPerPass; ++pair) {
      Forward8(values.v);
      Twiddle8(values.v, kCpuKernelPhase);
    }
    values.StoreTo(D);
    const int32_t stride = g_OutputStride;
    for (int m = 0; m < 8; ++m) out[m * stride] = D[kBitReversed[m]];
  }
}
