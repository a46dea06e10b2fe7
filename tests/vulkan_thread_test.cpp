// The graphics layer's multi-threaded device from several threads at once,
// on the machine's real Vulkan driver: binding, clearing and dispatching
// side by side never crash, race or lose an object.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/graphics/com_object.h"
#include "platform/graphics/d3d11.h"
#include "tests/support/vulkan_fixture.h"

namespace {

using VulkanThreadTest = platform::VulkanFixture;

// Each thread binds a shader and views, dispatches and clears, while others
// set and clear the same slots: a dispatch must use what it finds bound at
// once, whatever is cleared a moment later.
TEST_F(VulkanThreadTest, BindingClearingAndDispatchingFromFourThreads) {
  std::vector<float> ones(1024 * 2, 1.0f);
  ID3D11Buffer* source = Buffer(ones.data(), 8192, D3D11_BIND_SHADER_RESOURCE, 8);
  ID3D11Buffer* target = Buffer(nullptr, 8192, D3D11_BIND_UNORDERED_ACCESS, 8);
  ID3D11ShaderResourceView* srv = Srv(source, 1024);
  ID3D11UnorderedAccessView* uav = Uav(target, 1024);
  ID3D11ShaderResourceView* const views[2] = {srv, srv};
  ID3D11ShaderResourceView* const noViews[2] = {};
  ID3D11UnorderedAccessView* const noUav = nullptr;

  constexpr int kRounds = 4000;
  std::atomic<int> started{0};
  auto together = [&] {
    started.fetch_add(1, std::memory_order_acq_rel);
    while (started.load(std::memory_order_acquire) < 4) std::this_thread::yield();
  };
  std::vector<std::thread> threads;
  // Two that bind everything and dispatch.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      together();
      for (int r = 0; r < kRounds; ++r) {
        context_->CSSetShader(shader_, nullptr, 0);
        context_->CSSetShaderResources(0, 2, views);
        context_->CSSetUnorderedAccessViews(0, 1, &uav, nullptr);
        context_->Dispatch(1, 1, 1);
        context_->CSSetUnorderedAccessViews(0, 1, &noUav, nullptr);
      }
    });
  }
  // One that sets and clears the shader and the views without dispatching.
  threads.emplace_back([&] {
    together();
    for (int r = 0; r < kRounds * 2; ++r) {
      context_->CSSetShader(shader_, nullptr, 0);
      context_->CSSetShader(nullptr, nullptr, 0);
      context_->CSSetShaderResources(0, 2, r % 2 == 0 ? views : noViews);
      context_->CSSetUnorderedAccessViews(0, 1, r % 3 == 0 ? &uav : &noUav, nullptr);
    }
  });
  // One that dispatches whatever it finds.
  threads.emplace_back([&] {
    together();
    for (int r = 0; r < kRounds; ++r) context_->Dispatch(1, 1, 1);
  });
  for (auto& t : threads) t.join();

  // The device still works, and everything issued has finished by a map.
  context_->CSSetShader(nullptr, nullptr, 0);
  context_->CSSetShaderResources(0, 2, noViews);
  context_->CSSetUnorderedAccessViews(0, 1, &noUav, nullptr);
  EXPECT_EQ(device_->GetDeviceRemovedReason(), S_OK);
  EXPECT_EQ(ReadBack(source), ones);
}

}  // namespace
