// The graphics layer on the machine's real Vulkan driver (lavapipe here).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "adapters/adapter_catalogue.h"
#include "tests/support/fake_clock.h"
#include "tests/support/stage_runs.h"
#include "gpu/gpu_run.h"
#include "platform/graphics/com_object.h"
#include "platform/graphics/d3d11.h"
#include "platform/graphics/hlsl_compiler.h"
#include "platform/system/resources.h"
#include "platform/system/text.h"
#include "platform/graphics/vulkan_driver.h"
#include "platform/graphics/vulkan_handle.h"
#include "tests/support/vulkan_device_names.h"
#include "tests/support/vulkan_fixture.h"
#include "res/resource.h"

namespace {

using platform::SafeRelease;
using Complex = std::complex<double>;

// One pass of the kernel for one thread, in double precision.
std::array<Complex, 8> KernelReference(std::array<Complex, 8> x) {
  // The constant is rounded to float before it is widened, so the reference works from the nearest
  // single-precision value. It serves below as an angle in radians, multiplied by the output
  // index.
  const double phase = static_cast<float>(0.70710678118654752440084436210485);
  for (int pair = 0; pair < 4; ++pair) {
    std::array<Complex, 8> X{};
    for (int k = 0; k < 8; ++k) {
      // A direct sum of 64 terms for the forward transform, slow but easy to check against.
      // Nothing is scaled, so each pass can grow a value up to eightfold, and four passes up to
      // 4096-fold.
      for (int n = 0; n < 8; ++n) X[k] += x[n] * std::polar(1.0, -2 * M_PI * n * k / 8);
      // Output k is turned by k * phase radians: output 0 stays as it is, and no magnitude
      // changes.
      X[k] *= std::polar(1.0, k * phase);
    }
    x = X;  // natural order: the next transform reads bit-reversed slots
    // The table reverses the three bits of the index: 1 (001) becomes 4 (100) and 3 (011) becomes
    // 6 (110). It is its own inverse, so a caller can undo the order with the same table.
    const int rev[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::array<Complex, 8> slots{};
    for (int k = 0; k < 8; ++k) slots[k] = X[rev[k]];
    x = slots;
  }
  return x;  // slot order D[0..7]
}

using VulkanLayerTest = platform::VulkanFixture;

// Walks the factory until it reports the end and compares the names with those Vulkan gives
// directly. Each adapter is released inside the loop, which the closing count of live objects
// depends on.
TEST(VulkanAdapters, ListMatchesTheVulkanDevices) {
  IDXGIFactory* factory = nullptr;
  ASSERT_EQ(CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)), S_OK);
  std::vector<std::string> listed;
  IDXGIAdapter* adapter = nullptr;
  for (uint32_t i = 0; factory->EnumAdapters(i, &adapter) != DXGI_ERROR_NOT_FOUND; ++i) {
    DXGI_ADAPTER_DESC desc{};
    ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
    listed.push_back(platform::Narrow(desc.Description));
    // The description is a fixed array of 128 characters, so a length below 128 means that its
    // terminating zero lies inside it.
    EXPECT_LT(std::char_traits<char16_t>::length(desc.Description), 128u);
    adapter->Release();
  }
  factory->Release();
  auto expected = platform::VulkanDeviceNames();
  // Both lists are sorted because the factory may order adapters differently from Vulkan.
  // Duplicates stay in, so two devices of one name must be listed twice.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(platform::LiveVulkanObjects(), 0);
}

TEST_F(VulkanLayerTest, ReportsLevelAndCompute) {
  D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS options{};
  ASSERT_EQ(device_->CheckFeatureSupport(D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS, &options, sizeof options),
            S_OK);
  EXPECT_EQ(options.ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x, 1);
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  // Levels are tried in the order given, so 11_0 must win although 10_1 would also do.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1};
  D3D_FEATURE_LEVEL level{};
  // Direct3D 11 accepts an explicit adapter only together with the UNKNOWN driver type.
  ASSERT_EQ(D3D11CreateDevice(adapter_, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels, 2,
                              D3D11_SDK_VERSION, &device, &level, &context),
            S_OK);
  EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
  context->Release();
  device->Release();
}

// Runs the kernel on random input and checks every thread's eight outputs against KernelReference.
// Each thread owns eight complex elements of 8 bytes, so 256 threads take 2048 elements, or 16384
// bytes, in each buffer.
TEST_F(VulkanLayerTest, KernelComputesTheTransformWithAConstantBufferBound) {
  constexpr uint32_t kThreads = 256;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> input(kThreads * 16);
  for (float& f : input) f = dist(rng);
  // The last thread sees only half its inputs: reads past the view give 0.
  const uint32_t viewElements = kThreads * 8 - 4;

  const uint32_t constants[8] = {kThreads, 1, 0, 0, 0, 0, 0, 0};
  ID3D11Buffer* cb = Buffer(constants, sizeof constants, D3D11_BIND_CONSTANT_BUFFER, 0);
  ID3D11Buffer* src = Buffer(input.data(), kThreads * 64, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 8);
  ID3D11Buffer* dst = Buffer(nullptr, kThreads * 64, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 8);
  ID3D11ShaderResourceView* srv = Srv(src, viewElements);
  ID3D11UnorderedAccessView* uav = Uav(dst, kThreads * 8);

  context_->CSSetShader(shader_, nullptr, 0);
  context_->CSSetConstantBuffers(0, 1, &cb);
  context_->CSSetShaderResources(0, 1, &srv);
  context_->CSSetUnorderedAccessViews(0, 1, &uav, nullptr);
  // 256 / 128 gives two groups. A thread count that is no multiple of 128 would be rounded down
  // here and leave the last threads' output unwritten.
  context_->Dispatch(kThreads / 128, 1, 1);
  ID3D11Buffer* noBuffer = nullptr;
  context_->CSSetConstantBuffers(0, 1, &noBuffer);

  const std::vector<float> out = ReadBack(dst);
  const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  double worst = 0;
  for (uint32_t t = 0; t < kThreads; ++t) {
    std::array<Complex, 8> x;
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t e = t * 8 + k;
      // The view holds 2044 elements and the last thread starts at 2040: it reads 2040 to 2043
      // from the input, and 2044 to 2047 count as zero.
      x[k] = e < viewElements ? Complex(input[2 * e], input[2 * e + 1]) : Complex();
    }
    const auto D = KernelReference(x);
    for (int m = 0; m < 8; ++m) {
      const Complex got(out[2 * (t * 8 + m)], out[2 * (t * 8 + m) + 1]);
      // The kernel's output is in natural order while the reference is in slot order, so the index
      // goes through the table again: output 1 is compared with slot 4, which holds X[4 reversed],
      // that is X[1].
      const Complex want = D[order[m]];
      // The error is relative for large values and absolute near zero: a wanted 0 allows a miss of
      // 1e-4, a wanted magnitude of 1000 one of about 0.1.
      worst = std::max(worst, std::abs(got - want) / (1.0 + std::abs(want)));
    }
  }
  EXPECT_LT(worst, 1e-4);
}

TEST_F(VulkanLayerTest, UnboundConstantBufferLeavesTheResultAlone) {
  std::vector<float> input(1024 * 2, 1.5f);
  std::vector<float> sentinel(1024 * 2);
  // Every element differs and multiples of a quarter are exact in float, so the final comparison
  // can be exact and would also show values that moved.
  for (size_t i = 0; i < sentinel.size(); ++i) sentinel[i] = static_cast<float>(i) * 0.25f;
  ID3D11Buffer* src = Buffer(input.data(), 8192, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 8);
  ID3D11Buffer* dst = Buffer(sentinel.data(), 8192, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 8);
  ID3D11ShaderResourceView* views[2] = {Srv(src, 1024), Srv(src, 1024)};
  ID3D11UnorderedAccessView* uav = Uav(dst, 1024);
  for (int i = 0; i < 3; ++i) LaunchKernel(views, uav);
  EXPECT_EQ(ReadBack(dst), sentinel);
}

// Without D3D11_CREATE_DEVICE_SINGLETHREADED the device and its context may
// be used from several threads at once.
TEST_F(VulkanLayerTest, DeviceAndContextServeSeveralThreads) {
  std::vector<float> ones(1024 * 2, 1.0f);
  auto work = [&](int rounds) {
    for (int r = 0; r < rounds; ++r) {
      D3D11_BUFFER_DESC desc{8192, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS,
                             0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 8};
      D3D11_SUBRESOURCE_DATA init{ones.data(), 0, 0};
      ID3D11Buffer* b = nullptr;
      // A failed assertion here leaves only the lambda, ending this thread's rounds; the other
      // thread goes on and the join is still reached.
      ASSERT_EQ(device_->CreateBuffer(&desc, &init, &b), S_OK);
      D3D11_UNORDERED_ACCESS_VIEW_DESC ud{DXGI_FORMAT_UNKNOWN, D3D11_UAV_DIMENSION_BUFFER, {0, 1024, 0}};
      ID3D11UnorderedAccessView* uav = nullptr;
      ASSERT_EQ(device_->CreateUnorderedAccessView(b, &ud, &uav), S_OK);
      context_->CSSetShader(shader_, nullptr, 0);
      context_->CSSetUnorderedAccessViews(0, 1, &uav, nullptr);
      context_->Dispatch(8, 1, 1);
      ID3D11UnorderedAccessView* none = nullptr;
      context_->CSSetUnorderedAccessViews(0, 1, &none, nullptr);
      // The view and buffer are let go right after the dispatch, without waiting for it, so the
      // layer has to keep alive whatever pending work still uses.
      uav->Release();
      b->Release();
    }
  };
  std::thread other(work, 300);
  work(300);
  other.join();
  // Everything issued has finished when a map returns.
  ID3D11Buffer* b = Buffer(ones.data(), 8192, D3D11_BIND_SHADER_RESOURCE, 8);
  EXPECT_EQ(ReadBack(b), ones);
}

// Holders are tried on plain pointers standing in for handles, with a
// deleter that notes what it destroyed.
TEST(HeldHandle, DestroysEachObjectOnceAndCountsWhatLives) {
  // The deleter holds a pointer to the log, not the log itself, so copies of it that travel with a
  // moved holder write to the same list.
  struct Note {
    std::vector<int>* destroyed;
    void operator()(int* h) const noexcept { destroyed->push_back(*h); }
  };
  using HeldInt = platform::vulkan::Held<int*, Note>;
  std::vector<int> destroyed;
  int one = 1, two = 2;
  // The count is shared by the whole process, so the checks are relative to its value at the
  // start.
  const int64_t before = platform::LiveVulkanObjects();
  {
    HeldInt a(&one, {&destroyed});
    HeldInt b(&two, {&destroyed});
    EXPECT_EQ(platform::LiveVulkanObjects(), before + 2);
    // A move hands the object over without destroying it: the source is left empty.
    HeldInt moved(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(moved.get(), &one);
    auto& alias = moved;
    moved = std::move(alias);  // itself: nothing happens
    EXPECT_EQ(moved.get(), &one);
    EXPECT_TRUE(destroyed.empty());
    moved = std::move(b);  // what it held goes first
    EXPECT_EQ(destroyed, std::vector<int>({1}));
    EXPECT_EQ(platform::LiveVulkanObjects(), before + 1);
    moved.reset();
    // The second reset finds the holder empty, so object 2 is noted once.
    moved.reset();
    EXPECT_EQ(destroyed, std::vector<int>({1, 2}));
    // A null handle is neither counted nor passed to the deleter, which would dereference it.
    HeldInt none(nullptr, {&destroyed});
    EXPECT_EQ(platform::LiveVulkanObjects(), before);
  }
  EXPECT_EQ(destroyed, std::vector<int>({1, 2}));
  EXPECT_EQ(platform::LiveVulkanObjects(), before);
}

TEST(HlslCompiler, ErrorsComeBackAsText) {
  const char bad[] = "[numthreads(1,1,1)] void main() { undefined_call(); }";
  ID3D10Blob* code = nullptr;
  ID3D10Blob* errors = nullptr;
  HRESULT hr = S_OK;
  // The length leaves out the array's terminating zero, so the compiler has to go by the size it
  // is given.
  EXPECT_LT(D3DX11CompileFromMemory(bad, sizeof bad - 1, nullptr, nullptr, nullptr, "main", "cs_4_0", 0,
                                    0, nullptr, &code, &errors, &hr),
            0);
  EXPECT_LT(hr, 0);
  EXPECT_EQ(code, nullptr);
  ASSERT_NE(errors, nullptr);
  const std::string text(static_cast<const char*>(errors->GetBufferPointer()));
  EXPECT_NE(text.find("undefined_call"), std::string::npos) << text;
  // The message buffer's size includes its terminating zero, hence the one extra byte.
  EXPECT_EQ(text.size() + 1, errors->GetBufferSize());
  errors->Release();
}

TEST(HlslCompiler, KernelResourceIsCrLfTextAndSpecialises) {
  const std::string text = platform::KernelText();
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  // The first line feed must belong to the first CR LF pair; a bare line feed earlier in the text
  // would give a smaller index.
  EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
  const auto compiled = platform::CompileHlsl(text, nullptr, "Benchmark_CS1", "cs_4_0");
  ASSERT_TRUE(compiled.ok) << compiled.messages;
  std::vector<platform::ShaderBinding> bindings;
  ASSERT_TRUE(platform::ReflectComputeShader(compiled.spirv, &bindings));
  auto has = [&](platform::ShaderBinding::Kind kind, uint32_t slot) {
    return std::any_of(bindings.begin(), bindings.end(),
                       [&](const auto& b) { return b.kind == kind && b.slot == slot; });
  };
  using Kind = platform::ShaderBinding::Kind;
  EXPECT_TRUE(has(Kind::kConstantBuffer, 0));
  EXPECT_TRUE(has(Kind::kShaderResource, 0));
  EXPECT_TRUE(has(Kind::kUnorderedAccess, 0));
  // With b0 unbound every thread returns at once: nothing is read or written.
  const auto special = platform::SpecializeUnboundConstantBuffers(compiled.spirv, 1);
  ASSERT_FALSE(special.empty());
  // The vector still holds the full kernel's bindings, so it can only end up empty if reflection
  // replaces its contents.
  ASSERT_TRUE(platform::ReflectComputeShader(special, &bindings));
  EXPECT_TRUE(bindings.empty()) << bindings.size() << " bindings left";
  // Shrinking below a quarter of the words shows that the unreachable code was removed, not merely
  // jumped over.
  EXPECT_LT(special.size(), compiled.spirv.size() / 4);
}


// Runs a whole stage from the catalogue to the release of everything. Time comes from a stepping
// clock rather than the machine, so the series value and the score can be compared exactly.
TEST(VulkanGpuStage, SmallRunScoresAndEmptiesEverySlot) {
  FakeAdapterWindow adapters;
  BuildAdapterCatalogue(adapters);
  ASSERT_NE(AdapterAt(0), nullptr);
  EXPECT_EQ(AdapterAt(0)->m_computeSupport, 1);
  EXPECT_EQ(AdapterAt(0)->m_featureLevel, D3D_FEATURE_LEVEL_11_0);
  g_SelectedAdapter = 0;
  FakeWindow w;
  const TimingSeries series = RunGpuStage(w, {3, 2, 4, SteppingClock});
  EXPECT_EQ(series[2], 16u);
  EXPECT_TRUE(w.boxes.empty());
  EXPECT_EQ(w.Text(IDC_GPU_SCORE), "M625000");
  // One check covers all the stage's globals: a single pointer left set makes it fail.
  EXPECT_FALSE(g_Device || g_Context || g_ComputeShader || g_Buf0 || g_Buf1 || g_BufResult || g_Buf0SRV ||
               g_Buf1SRV || g_BufResultUAV);
  // The catalogue is released before the count is taken, so that nothing it may hold is mistaken
  // for a leak of the stage.
  ReleaseAdapterCatalogue();
  EXPECT_EQ(platform::LiveVulkanObjects(), 0);
}

}  // namespace
