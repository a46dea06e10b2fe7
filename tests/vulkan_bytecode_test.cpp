// Shader byte code comes from outside the layer: malformed modules and
// single-word mutations of the benchmark kernel are refused, never run.
#include <gtest/gtest.h>

#include <spirv-tools/libspirv.hpp>

#include <random>
#include <string>
#include <vector>

#include "platform/graphics/hlsl_compiler.h"
#include "tests/support/vulkan_fixture.h"

namespace {

constexpr uint32_t kOpEntryPoint = 15;

class ByteCodeTest : public platform::VulkanFixture {
 protected:
  void SetUp() override {
    VulkanFixture::SetUp();
    const auto compiled = platform::CompileHlsl(platform::KernelText(), nullptr, "Benchmark_CS1", "cs_4_0");
    ASSERT_TRUE(compiled.ok);
    kernel_ = compiled.spirv;
  }

  HRESULT Create(const void* code, size_t bytes) {
    ID3D11ComputeShader* shader = nullptr;
    const HRESULT hr = device_->CreateComputeShader(code, bytes, nullptr, &shader);
    if (SUCCEEDED(hr)) {
      EXPECT_NE(shader, nullptr);
      shader->Release();
    } else {
      EXPECT_EQ(shader, nullptr);
    }
    return hr;
  }
  HRESULT Create(const std::vector<uint32_t>& words) { return Create(words.data(), words.size() * 4); }

  // The offset of the kernel's OpEntryPoint.
  size_t EntryPoint() const {
    for (size_t i = 5; i < kernel_.size(); i += kernel_[i] >> 16) {
      if ((kernel_[i] & 0xFFFF) == kOpEntryPoint) return i;
    }
    return 0;
  }

  std::vector<uint32_t> kernel_;
};

TEST_F(ByteCodeTest, MalformedModulesAreRefused) {
  ASSERT_EQ(Create(kernel_), S_OK);
  const size_t entry = EntryPoint();
  ASSERT_GT(entry, 0u);
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    size_t trimBytes = 0;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"header only", {kernel_.begin(), kernel_.begin() + 5}});
  cases.push_back({"not a whole word", kernel_, 2});
  {
    auto w = kernel_;
    w[0] = 0x03022307;  // the magic number byte-swapped
    cases.push_back({"wrong magic", w});
  }
  cases.push_back({"cut short by a word", {kernel_.begin(), kernel_.end() - 1}});
  {
    auto w = kernel_;
    w.push_back((1u << 16) | kOpEntryPoint);  // an entry point one word long, at the very end
    cases.push_back({"one-word entry point at the end", w});
  }
  {
    auto w = kernel_;
    const uint32_t count = w[entry] >> 16;
    for (uint32_t k = 3; k < count; ++k) w[entry + k] = 0x41414141;  // no terminating zero
    cases.push_back({"unterminated entry point name", w});
  }
  {
    auto w = kernel_;
    w[entry] = (0xFFFFu << 16) | kOpEntryPoint;  // runs far past the end
    cases.push_back({"word count past the end", w});
  }
  {
    auto w = kernel_;
    w[entry] = kOpEntryPoint;  // a word count of zero
    cases.push_back({"zero word count", w});
  }
  {
    auto w = kernel_;
    w[3] = 2;  // an id bound below the ids used
    cases.push_back({"id bound too small", w});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t bytes = c.words.size() * 4 - std::min(c.trimBytes, c.words.size() * 4);
    EXPECT_EQ(Create(c.words.empty() ? nullptr : c.words.data(), bytes), E_INVALIDARG);
  }
}

TEST_F(ByteCodeTest, SingleWordMutationsOfTheKernelNeverRunUnchecked) {
  spvtools::SpirvTools validator(SPV_ENV_VULKAN_1_1);
  validator.SetMessageConsumer([](spv_message_level_t, const char*, const spv_position_t&, const char*) {});
  std::mt19937 rng(20261215);
  int refused = 0;
  int accepted = 0;
  for (int i = 0; i < 300; ++i) {
    auto w = kernel_;
    const size_t at = std::uniform_int_distribution<size_t>(0, w.size() - 1)(rng);
    switch (i % 3) {
      case 0: w[at] = static_cast<uint32_t>(rng()); break;       // any word
      case 1: w[at] ^= 1u << (rng() % 32); break;                  // one bit
      case 2: w[at] = (w[at] & 0xFFFF0000u) | (rng() & 0xFFFF); break;  // an opcode or a small value
    }
    const bool valid = validator.Validate(w);
    const HRESULT hr = Create(w);
    if (!valid) {
      EXPECT_EQ(hr, E_INVALIDARG) << "mutation " << i << " at word " << at;
      ++refused;
    } else {
      EXPECT_TRUE(hr == S_OK || hr == E_INVALIDARG) << std::hex << hr;
      ++accepted;
    }
  }
  // Most single-word changes break a module; some leave a valid one.
  EXPECT_GT(refused, 100);
  std::printf("%d mutations refused, %d valid\n", refused, accepted);
}

}  // namespace
