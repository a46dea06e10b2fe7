// The graphics layer's multi-threaded device from several threads at once,
// on the machine's real Vulkan driver: binding, clearing and dispatching
// side by side never crash, race or lose an object.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/graphics/com_object.h"
#include "platform/graphics/d3d11.h"
#include "platform/graphics/vulkan_device.h"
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

// A thread held up behind the device's lock, as behind a wait on a hung
// device, sleeps: it takes the lock once it is free, having spent next to
// no processor time. The lock is also taken again by its holder, as the
// layer's calls nest.
TEST(DeviceLock, AThreadHeldUpSleepsAndThenTakesIt) {
  platform::vulkan::RecursiveLock lock;
  std::atomic<bool> held{false};
  std::atomic<int> inside{0};
  std::thread holder([&] {
    std::lock_guard outer(lock);
    std::lock_guard nested(lock);
    held.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    inside.fetch_add(1, std::memory_order_relaxed);
  });
  while (!held.load(std::memory_order_acquire)) std::this_thread::yield();
  timespec before{}, after{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
  {
    std::lock_guard waiting(lock);
    EXPECT_EQ(inside.load(std::memory_order_relaxed), 1) << "taken only once the holder let go";
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
  holder.join();
  const double cpuMs = static_cast<double>(after.tv_sec - before.tv_sec) * 1e3 +
                       static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e6;
  // Asleep, whatever else the machine does; spinning would take most of
  // the 400 ms on a free processor.
  EXPECT_LT(cpuMs, 100.0);
}

}  // namespace
