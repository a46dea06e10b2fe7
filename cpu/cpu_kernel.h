// The CPU version of the compute kernel's FFT arithmetic.
#pragma once

#include <cstdint>

struct Float2 {
  float x;
  float y;
};

// One worker's private data: the kernel transforms srcValues in place through
// srcTable and writes pointers into dstTable.
struct CpuKernelData {
  Float2 srcValues[8];
  Float2 dstValues[8];
  Float2* srcTable[8];
  Float2* dstTable[8];

  CpuKernelData();
  CpuKernelData(const CpuKernelData&) = delete;
  CpuKernelData& operator=(const CpuKernelData&) = delete;
};

// Distance between the kernel's eight destination writes; never written.
extern int32_t g_OutputStride;

// The float nearest to cos(pi/4), used as the rotation phase.
constexpr float kCpuKernelPhase = 0.70710678118654752440084436210485f;

void FT2(Float2& a, Float2& b);
void CMUL_forward(Float2& a, double bx, double by);
void UPD_forward(Float2& a, Float2& b);
void FFT_forward_4(Float2* const D[8]);
void FFT_forward_8(Float2* const D[8]);
void TWIDDLE(Float2& d, float angle);
void TWIDDLE_8(Float2* const D[8], float phase);

// 32 passes of four FFT_forward_8 + TWIDDLE_8 pairs on the values srcTable
// points to, then eight pointer writes into dstTable per pass.
void CpuFftKernel(Float2* const srcTable[8], Float2** dstTable);
