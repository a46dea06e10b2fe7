/*
 * Holds the CPU FFT kernel to exact float results, first for single transforms and rotations, then
 * for whole calls compared with a second implementation assembled from the scalar routines. Values
 * are reached through tables of pointers and changed in place, so each step starts from what the
 * last one left and the order of calls matters. Four transform-and-rotate pairs make a pass, and
 * one kernel call has to match 32 passes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cpu/cpu_kernel.h"

namespace {

// Equality is exact, with no tolerance, yet -0 passes for 0 and a NaN always fails.
void ExpectValue(const Float2& v, float x, float y, const char* what) {
  EXPECT_EQ(v.x, x) << what;
  EXPECT_EQ(v.y, y) << what;
}

void RunPass(CpuKernelData& d) {
  for (int pair = 0; pair < 4; ++pair) {
    FFT_forward_8(d.srcTable);
    TWIDDLE_8(d.srcTable, kCpuKernelPhase);
  }
}

TEST(CpuKernel, FirstTransformAndRotationToTheBit) {
  CpuKernelData d;
  Float2* const* D = d.srcTable;
  FFT_forward_8(D);
  // Outputs sit in bit-reversed order: D[1] holds frequency 4 and D[4] holds frequency 1.
  const float expected[8][2] = {{36, 36},
                                {-4, -4},
                                {-8, 0},
                                {0, -8},
                                {-13.6568546f, 5.65685415f},
                                {-2.34314585f, -5.65685415f},
                                {-5.65685415f, -2.34314585f},
                                {5.65685415f, -13.6568546f}};
  for (int k = 0; k < 8; ++k) ExpectValue(*D[k], expected[k][0], expected[k][1], "FFT_forward_8");

  TWIDDLE_8(D, kCpuKernelPhase);
  ExpectValue(*D[0], 36, 36, "D[0] is never rotated");
  ExpectValue(*D[4], -14.0574512f, -4.57140398f, "D[4]");
  ExpectValue(*D[1], 5.03773975f, 2.57316518f, "D[1]");
}

TEST(CpuKernel, AnglesSinesAndCosines) {
  // Row k holds {sin, cos} of angle k + 1, and slot[k] names the element turned by that angle, so
  // D[4] gets angle 1 and D[1] gets angle 4.
  const float table[7][2] = {{0.649636924f, 0.760244608f},   {0.987765968f, 0.155943722f},
                             {0.852250576f, -0.523133814f},  {0.308071792f, -0.951363087f},
                             {-0.383830756f, -0.923403442f}, {-0.891682148f, -0.452662021f},
                             {-0.971962452f, 0.235136092f}};
  const int slot[7] = {4, 2, 6, 1, 5, 3, 7};
  // Rotating 1 + 0i by angle k leaves cos + i sin.
  Float2 v[8];
  Float2* D[8];
  for (int k = 0; k < 8; ++k) {
    v[k] = {1, 0};
    D[k] = &v[k];
  }
  TWIDDLE_8(D, kCpuKernelPhase);
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(v[slot[k]].y, table[k][0]) << "sin of angle " << k + 1;
    EXPECT_EQ(v[slot[k]].x, table[k][1]) << "cos of angle " << k + 1;
  }
  ExpectValue(v[0], 1, 0, "D[0]");
  Float2 same{3.5f, -2.25f};
  TWIDDLE(same, 0.0f);
  ExpectValue(same, 3.5f, -2.25f, "angle 0");
}

TEST(CpuKernel, StateAfterTheFirstPass) {
  CpuKernelData d;
  RunPass(d);
  ExpectValue(d.srcValues[6], 163.514893f, -689.563232f, "srcValues[6]");
  ExpectValue(d.srcValues[0], -327.089844f, 88.4796448f, "srcValues[0]");
}

// Each pair scales the overall norm by sqrt(8), so a pass scales it by 64. From a starting norm
// near 20.2, pass 20 reaches about 2^124.3, still below the float limit of 2^128. Pass 21 reaches
// about 2^130.3, too much for 16 components to hold.
TEST(CpuKernel, ValuesOverflowInPass21AndAreNaNFromPass22On) {
  CpuKernelData d;
  auto count = [&](auto pred) {
    int n = 0;
    for (const Float2& v : d.srcValues) n += pred(v.x) + pred(v.y);
    return n;
  };
  for (int pass = 1; pass <= 20; ++pass) RunPass(d);
  EXPECT_EQ(count([](float f) { return std::isfinite(f); }), 16) << "finite after pass 20";
  RunPass(d);  // pass 21
  EXPECT_GT(count([](float f) { return !std::isfinite(f); }), 0) << "overflow in pass 21";
  EXPECT_LT(count([](float f) { return std::isnan(f); }), 16);
  // Infinities of opposite effect cancel to NaN, and one more pair spreads it to all 16
  // components.
  FFT_forward_8(d.srcTable);  // first pair of pass 22
  TWIDDLE_8(d.srcTable, kCpuKernelPhase);
  EXPECT_EQ(count([](float f) { return std::isnan(f); }), 16);
}

TEST(CpuKernel, ImpulseAndButterflies) {
  Float2 v[8] = {{1, 0}};
  Float2* D[8];
  for (int k = 0; k < 8; ++k) D[k] = &v[k];
  FFT_forward_8(D);
  for (const Float2& x : v) ExpectValue(x, 1, 0, "impulse");

  Float2 a{1, 0}, b{0, 1};
  // b is multiplied by -i before the sum and difference: -i * i = 1, giving 1 + 1 and 1 - 1.
  UPD_forward(a, b);
  ExpectValue(a, 2, 0, "UPD_forward a");
  ExpectValue(b, 0, 0, "UPD_forward b");

  Float2 p{1.5f, -2}, q{0.25f, 4};
  // Sum and difference applied twice double both inputs: p.x goes 1.5, 1.75, 3. These values are
  // exact in binary.
  FT2(p, q);
  FT2(p, q);
  ExpectValue(p, 3, -4, "FT2 twice a");
  ExpectValue(q, 0.5f, 8, "FT2 twice b");
}

TEST(CpuKernel, OneCallWritesOnlyPointersIntoEntryZero) {
  CpuKernelData d;
  Float2* const srcBefore[8] = {d.srcTable[0], d.srcTable[1], d.srcTable[2], d.srcTable[3],
                                d.srcTable[4], d.srcTable[5], d.srcTable[6], d.srcTable[7]};
  CpuFftKernel(d.srcTable, d.dstTable);
  EXPECT_EQ(d.dstTable[0], &d.srcValues[7]);
  for (int k = 1; k < 8; ++k) EXPECT_EQ(d.dstTable[k], &d.dstValues[k]);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(d.srcTable[k], srcBefore[k]);
    ExpectValue(d.dstValues[k], 0, 0, "dstValues");
  }
}

}  // namespace

namespace {

// The kernel built step by step from the scalar routines.
void ReferenceFft8(Float2* D[8]) {
  // The one constant serves both as the cos 45° factor here and as the angle step in radians in
  // the rotation.
  const double c = double{kCpuKernelPhase};
  FT2(*D[0], *D[4]);
  FT2(*D[1], *D[5]);
  FT2(*D[2], *D[6]);
  FT2(*D[3], *D[7]);
  UPD_forward(*D[4], *D[6]);
  UPD_forward(*D[5], *D[7]);
  CMUL_forward(*D[5], c, -c);
  CMUL_forward(*D[7], -c, -c);
  FT2(*D[0], *D[2]);
  FT2(*D[1], *D[3]);
  FT2(*D[0], *D[1]);
  UPD_forward(*D[2], *D[3]);
  FT2(*D[4], *D[5]);
  FT2(*D[6], *D[7]);
}

void ReferenceTwiddle8(Float2* D[8]) {
  const int slot[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int k = 1; k <= 7; ++k) {
    // The product is formed in double and rounded to float once; multiplying in float could change
    // the last bit.
    TWIDDLE(*D[slot[k]], static_cast<float>(k * double{kCpuKernelPhase}));
  }
}

TEST(CpuKernel, MatchesTheScalarRoutinesBitForBitThroughOverflowAndNaN) {
  CpuKernelData fast;
  Float2 ref[8];
  Float2* D[8];
  for (int k = 0; k < 8; ++k) {
    // Copied before the first call, because the kernel overwrites srcValues.
    ref[k] = fast.srcValues[k];
    D[k] = &ref[k];
  }
  for (int call = 0; call < 3; ++call) {
    CpuFftKernel(fast.srcTable, fast.dstTable);
    for (int pass = 0; pass < 32; ++pass) {
      for (int pair = 0; pair < 4; ++pair) {
        ReferenceFft8(D);
        ReferenceTwiddle8(D);
      }
    }
    // Compares bytes because NaN is unequal to itself; NaN signs and payloads must therefore match
    // too, which makes operand order in the reference significant.
    EXPECT_EQ(std::memcmp(ref, fast.srcValues, sizeof ref), 0) << "call " << call;
  }
}

}  // namespace
