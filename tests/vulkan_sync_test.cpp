// Ordering between dispatches and copies, unbound views, and view offsets,
// on the machine's Vulkan driver under synchronisation validation; each on
// the driver's own paths, on those of drivers without push descriptors or
// null descriptors, and for modules that cannot be specialised.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/vulkan_fixture.h"

namespace {

using platform::VulkanDeviceChoices;

constexpr uint32_t kElements = 256;

const char kTwiceAndOne[] = R"(
StructuredBuffer<float> src : register(t0);
RWStructuredBuffer<float> dst : register(u0);
[numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { dst[id.x] = src[id.x] * 2.0f + 1.0f; }
)";

// t1 and u1 are left unbound: they read as zero and take no writes.
const char kUnboundViews[] = R"(
StructuredBuffer<float> bound : register(t0);
StructuredBuffer<float> missing : register(t1);
RWStructuredBuffer<float> dst : register(u0);
RWStructuredBuffer<float> lost : register(u1);
[numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  lost[id.x] = 5.0f;
  dst[id.x] = bound[id.x] + missing[id.x] + lost[id.x ^ 1u];
}
)";

// With b0 and u1 unbound the constants read as zero and the atomic on u1
// changes nothing; unspecialised, b0 comes from the buffer of zeros and u1
// from a null descriptor or scratch.
const char kConstantsAndCounter[] = R"(
cbuffer Constants : register(b0) { float scale; uint count; };
RWStructuredBuffer<float> dst : register(u0);
RWStructuredBuffer<uint> counter : register(u1);
[numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  uint before;
  InterlockedAdd(counter[0], 1u, before);
  dst[id.x] = scale + (float)count + 3.0f;
}
)";

// u1 stays unbound: its atomic finds zero, in every invocation.
const char kUnboundCounter[] = R"(
RWStructuredBuffer<float> dst : register(u0);
RWStructuredBuffer<uint> counter : register(u1);
[numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  uint before;
  InterlockedAdd(counter[0], 1u, before);
  dst[id.x] = (float)before;
}
)";

struct Variant {
  const char* name;
  VulkanDeviceChoices options;
};

class VulkanSyncTest : public platform::VulkanFixture, public ::testing::WithParamInterface<Variant> {
 protected:
  void SetUp() override {
    choices = GetParam().options;
    VulkanFixture::SetUp();
  }

  // The one path where unbound UAVs are backed by memory: a module that is
  // not specialised, on a driver without null descriptors.
  static bool SharesScratch() {
    const VulkanDeviceChoices& o = GetParam().options;
    return o.noSpecialisation && o.noNullDescriptor;
  }

  ID3D11Buffer* Filled(float value) {
    const std::vector<float> data(kElements, value);
    return Buffer(data.data(), kElements * 4, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 4);
  }

  void Run(ID3D11ComputeShader* shader, ID3D11Buffer* src, ID3D11Buffer* dst) {
    ID3D11ShaderResourceView* srv = Srv(src, kElements);
    ID3D11UnorderedAccessView* uav = Uav(dst, kElements);
    context_->CSSetShader(shader, nullptr, 0);
    context_->CSSetShaderResources(0, 1, &srv);
    context_->CSSetUnorderedAccessViews(0, 1, &uav, nullptr);
    context_->Dispatch(kElements / 64, 1, 1);
    ID3D11ShaderResourceView* noSrv = nullptr;
    ID3D11UnorderedAccessView* noUav = nullptr;
    context_->CSSetShaderResources(0, 1, &noSrv);
    context_->CSSetUnorderedAccessViews(0, 1, &noUav, nullptr);
  }
};

TEST_P(VulkanSyncTest, BarriersBetweenDispatchesAndCopies) {
  ID3D11ComputeShader* shader = Shader(kTwiceAndOne);
  ASSERT_NE(shader, nullptr);
  // Buffers a, b, c start at 1, 0, 0. Each case is two commands; the
  // values are what a, b and c hold afterwards.
  enum Op { kDispatch, kCopy };
  struct Step {
    Op op;
    int src;
    int dst;
  };
  struct Case {
    const char* name;
    Step first;
    Step second;
    int barriers;
    float a, b, c;
  };
  const Case cases[] = {
      {"read after write", {kDispatch, 0, 1}, {kDispatch, 1, 2}, 1, 1, 3, 7},
      {"write after write", {kDispatch, 0, 1}, {kDispatch, 2, 1}, 1, 1, 1, 0},
      {"write after read", {kDispatch, 0, 1}, {kDispatch, 2, 0}, 1, 1, 3, 0},
      {"read after read", {kDispatch, 0, 1}, {kDispatch, 0, 2}, 0, 1, 3, 3},
      {"copy reads what a dispatch wrote", {kDispatch, 0, 1}, {kCopy, 1, 2}, 1, 1, 3, 3},
      {"dispatch reads what a copy wrote", {kCopy, 0, 1}, {kDispatch, 1, 2}, 1, 1, 1, 3},
      {"copy writes what a dispatch read", {kDispatch, 0, 1}, {kCopy, 2, 0}, 1, 0, 3, 0},
      {"dispatch writes what a copy wrote", {kCopy, 0, 1}, {kDispatch, 2, 1}, 1, 1, 1, 0},
      {"dispatch writes what a copy read", {kCopy, 0, 1}, {kDispatch, 2, 0}, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ID3D11Buffer* buffers[3] = {Filled(1), Filled(0), Filled(0)};
    auto issue = [&](const Step& s) {
      if (s.op == kDispatch) {
        Run(shader, buffers[s.src], buffers[s.dst]);
      } else {
        context_->CopyResource(buffers[s.dst], buffers[s.src]);
      }
    };
    issue(c.first);
    const uint64_t before = platform::VulkanBarriersRecorded();
    issue(c.second);
    EXPECT_EQ(platform::VulkanBarriersRecorded() - before, static_cast<uint64_t>(c.barriers));
    EXPECT_EQ(ReadBack(buffers[0]), std::vector<float>(kElements, c.a));
    EXPECT_EQ(ReadBack(buffers[1]), std::vector<float>(kElements, c.b));
    EXPECT_EQ(ReadBack(buffers[2]), std::vector<float>(kElements, c.c));
    EXPECT_EQ(platform::NewValidationMessages(), "");
  }
}

// Once b0 is folded away the benchmark kernel touches nothing, yet it
// declares u0: with u0 bound, each launch waits for the one before.
TEST_P(VulkanSyncTest, FoldedKernelStillOrdersConsecutiveLaunches) {
  ID3D11Buffer* in = Buffer(nullptr, 8192, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 8);
  ID3D11Buffer* out = Buffer(nullptr, 8192, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 8);
  ID3D11ShaderResourceView* views[2] = {Srv(in, 1024), Srv(in, 1024)};
  ID3D11UnorderedAccessView* uav = Uav(out, 1024);
  LaunchKernel(views, uav);
  const uint64_t before = platform::VulkanBarriersRecorded();
  constexpr int kLaunches = 20;
  for (int i = 0; i < kLaunches; ++i) LaunchKernel(views, uav);
  EXPECT_EQ(platform::VulkanBarriersRecorded() - before, static_cast<uint64_t>(kLaunches));
}

// The same launch again takes a short path; a slot emptied since is seen,
// though the view it held is still held until the batch is sent.
TEST_P(VulkanSyncTest, AViewUnboundBetweenLikeLaunchesIsSeen) {
  ID3D11ComputeShader* shader = Shader(kTwiceAndOne);
  ASSERT_NE(shader, nullptr);
  ID3D11Buffer* dst = Filled(-1);
  ID3D11ShaderResourceView* srv = Srv(Filled(3), kElements);
  ID3D11UnorderedAccessView* uav = Uav(dst, kElements);
  context_->CSSetShader(shader, nullptr, 0);
  context_->CSSetShaderResources(0, 1, &srv);
  context_->CSSetUnorderedAccessViews(0, 1, &uav, nullptr);
  for (int i = 0; i < 3; ++i) context_->Dispatch(kElements / 64, 1, 1);
  ID3D11ShaderResourceView* noSrv = nullptr;
  context_->CSSetShaderResources(0, 1, &noSrv);
  context_->Dispatch(kElements / 64, 1, 1);
  EXPECT_EQ(ReadBack(dst), std::vector<float>(kElements, 1.0f));  // 0 * 2 + 1
  EXPECT_EQ(platform::NewValidationMessages(), "");
}

TEST_P(VulkanSyncTest, UnboundViewsReadZeroAndTakeNoWrites) {
  if (SharesScratch()) GTEST_SKIP() << "one dispatch's invocations see each other's writes to the scratch";
  ID3D11ComputeShader* shader = Shader(kUnboundViews);
  ASSERT_NE(shader, nullptr);
  ID3D11Buffer* src = Filled(2);
  ID3D11Buffer* dst = Filled(-1);
  ID3D11Buffer* other = Filled(9);
  for (int round = 0; round < 2; ++round) {
    // Something else bound at u1 first: its writes must not leak into the
    // unbound dispatch that follows.
    ID3D11UnorderedAccessView* u1 = Uav(other, kElements);
    context_->CSSetUnorderedAccessViews(1, 1, &u1, nullptr);
    ID3D11UnorderedAccessView* noUav = nullptr;
    context_->CSSetUnorderedAccessViews(1, 1, &noUav, nullptr);
    Run(shader, src, dst);
    EXPECT_EQ(ReadBack(dst), std::vector<float>(kElements, 2.0f)) << "round " << round;
  }
  EXPECT_EQ(ReadBack(other), std::vector<float>(kElements, 9.0f));
}

TEST_P(VulkanSyncTest, UnboundConstantsAndCounterReadZero) {
  ID3D11ComputeShader* shader = Shader(kConstantsAndCounter);
  ASSERT_NE(shader, nullptr);
  ID3D11Buffer* dst = Filled(-1);
  ID3D11Buffer* counter = Buffer(nullptr, kElements * 4, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 4);
  ID3D11UnorderedAccessView* out = Uav(dst, kElements);
  context_->CSSetShader(shader, nullptr, 0);
  context_->CSSetUnorderedAccessViews(0, 1, &out, nullptr);
  context_->Dispatch(kElements / 64, 1, 1);
  EXPECT_EQ(ReadBack(dst), std::vector<float>(kElements, 3.0f));
  // With u1 bound, b0 alone is folded and the atomics land.
  ID3D11UnorderedAccessView* count = Uav(counter, kElements);
  context_->CSSetUnorderedAccessViews(1, 1, &count, nullptr);
  context_->Dispatch(kElements / 64, 1, 1);
  const std::vector<float> raw = ReadBack(counter);
  uint32_t landed = 0;
  std::memcpy(&landed, raw.data(), 4);
  EXPECT_EQ(landed, kElements);
}

TEST_P(VulkanSyncTest, AtomicsOnAnUnboundUavFindZero) {
  ID3D11ComputeShader* shader = Shader(kUnboundCounter);
  ASSERT_NE(shader, nullptr);
  context_->CSSetShader(shader, nullptr, 0);
  const bool scratch = SharesScratch();
  for (int round = 0; round < 3; ++round) {
    ID3D11Buffer* dst = Filled(-1);
    ID3D11UnorderedAccessView* out = Uav(dst, kElements);
    context_->CSSetUnorderedAccessViews(0, 1, &out, nullptr);
    context_->Dispatch(kElements / 64, 1, 1);
    const std::vector<float> values = ReadBack(dst);
    if (!scratch) {
      EXPECT_EQ(values, std::vector<float>(kElements, 0.0f)) << "round " << round;
      continue;
    }
    // The invocations of one dispatch share the scratch, but each dispatch
    // finds it at zero whatever the one before left there: however the
    // invocations were ordered, one of them saw nothing before it.
    EXPECT_EQ(*std::min_element(values.begin(), values.end()), 0.0f) << "round " << round;
    EXPECT_LT(*std::max_element(values.begin(), values.end()), static_cast<float>(kElements)) << "round " << round;
  }
}

TEST_P(VulkanSyncTest, ViewOffsetsOffTheDeviceAlignmentAreRefused) {
  ID3D11Buffer* b = Buffer(nullptr, 8192, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 8);
  // 256 bytes is the largest alignment Vulkan allows a device to ask for.
  D3D11_SHADER_RESOURCE_VIEW_DESC aligned{DXGI_FORMAT_UNKNOWN, D3D11_SRV_DIMENSION_BUFFEREX, {32, 64, 0}};
  D3D11_UNORDERED_ACCESS_VIEW_DESC off{DXGI_FORMAT_UNKNOWN, D3D11_UAV_DIMENSION_BUFFER, {1, 64, 0}};
  ID3D11ShaderResourceView* srv = nullptr;
  ID3D11UnorderedAccessView* uav = nullptr;
  EXPECT_EQ(device_->CreateShaderResourceView(b, &aligned, &srv), S_OK);
  Keep(srv);
  EXPECT_EQ(device_->CreateUnorderedAccessView(b, &off, &uav), E_INVALIDARG);
  EXPECT_EQ(uav, nullptr);
}

const Variant kVariants[] = {
    {"Driver", {}},
    {"NoPushDescriptor", {.noPushDescriptor = true}},
    {"NoNullDescriptor", {.noNullDescriptor = true}},
    {"Neither", {.noPushDescriptor = true, .noNullDescriptor = true}},
    {"OneCommandPerBatch", {.commandsPerSubmission = 1}},
    {"Unspecialised", {.noSpecialisation = true}},
    {"UnspecialisedScratch", {.noNullDescriptor = true, .noSpecialisation = true}},
};
INSTANTIATE_TEST_SUITE_P(Paths, VulkanSyncTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& p) { return std::string(p.param.name); });

}  // namespace
