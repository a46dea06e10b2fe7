// The graphics layer over the stand-in Vulkan loader: made-up adapters, and
// every Vulkan call the layer makes failed in turn across a short GPU stage.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapters/adapter_catalogue.h"
#include "measure/benchmark_sequence.h"
#include "gpu/gpu_run.h"
#include "platform/graphics/vulkan_driver.h"
#include "platform/system/text.h"
#include "res/resource.h"
#include "tests/support/fake_clock.h"
#include "tests/support/stage_runs.h"
#include "tests/support/standin_vulkan_control.h"
#include "tests/support/program_state.h"
#include "tests/support/vulkan_fixture.h"

namespace {

// Every slice takes 16 ms, so that a short stage has a score to show.

constexpr int kOutOfDeviceMemory = -2;  // VK_ERROR_OUT_OF_DEVICE_MEMORY
constexpr int kOutOfPoolMemory = -1000069000;  // VK_ERROR_OUT_OF_POOL_MEMORY

class StandinTest : public ::testing::Test {
 protected:
  ScopedProgramState programState_;

  void SetUp() override {
    standin = platform::FindStandin();
    ASSERT_TRUE(standin.Present()) << "the stand-in loader is not the process's libvulkan.so.1";
    standin.arm(0);
  }
  void TearDown() override {
    standin.arm(0);
    standin.fakeDevices(nullptr, 0);
    platform::UseVulkanChoices({});
    ReleaseGpuObjects();
    ReleaseAdapterCatalogue();
    EXPECT_EQ(platform::LiveVulkanObjects(), 0);
  }
  platform::StandinControls standin;
};

TEST_F(StandinTest, CatalogueListsHardwareFirstWithItsIds) {
  const TwFakeDevice fakes[] = {
      {kTwCpu, "Soft A", 0x10005, 0x0000, 0, 0},
      {kTwDiscrete, "Card B", 0x10DE, 0x2204, 0, 0},
      {kTwOther, "Other C", 0x1AF4, 0x1050, 0, 0},
      {kTwIntegrated, "Chip D", 0x8086, 0x9A49, 0, 1},
      {kTwCpu, "  Soft E  ", 0x10005, 0x0001, 0, 0},
      {kTwVirtual, "Old F", 0x1AF4, 0x1051, kTwVulkan10, 0},
  };
  standin.fakeDevices(fakes, 6);
  FakeAdapterWindow window;
  BuildAdapterCatalogue(window);
  struct Row {
    const char* name;
    uint32_t vendor;
    uint32_t device;
    int compute;
  };
  // Hardware first, then the others, CPU implementations last; each group in
  // Vulkan's order. Without push descriptors a device still runs compute; a
  // Vulkan 1.0 device does not, yet its level is probed.
  const Row expected[] = {
      {"Card B", 0x10DE, 0x2204, 1}, {"Chip D", 0x8086, 0x9A49, 1}, {"Old F", 0x1AF4, 0x1051, 0},
      {"Other C", 0x1AF4, 0x1050, 1}, {"Soft A", 0x10005, 0x0000, 1}, {"Soft E", 0x10005, 0x0001, 1},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const AdapterInfo* a = AdapterAt(static_cast<int32_t>(i));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(platform::Narrow(a->m_name), expected[i].name);
    EXPECT_EQ(a->m_desc.VendorId, expected[i].vendor);
    EXPECT_EQ(a->m_desc.DeviceId, expected[i].device);
    EXPECT_EQ(a->m_desc.SubSysId, 0u) << "no PCI bus information, no subsystem";
    EXPECT_EQ(a->m_computeSupport, expected[i].compute);
    EXPECT_EQ(a->m_featureLevel, D3D_FEATURE_LEVEL_11_0);
  }
  EXPECT_EQ(AdapterAt(6), nullptr);

  // The adapter without push descriptors runs a whole stage.
  g_SelectedAdapter = 1;
  FakeWindow w;
  RunGpuStage(w, {2, 1, 2, SteppingClock});
  for (const auto& b : w.boxes) ADD_FAILURE() << platform::Narrow(b.first);
  EXPECT_TRUE(w.Text(IDC_GPU_SCORE).starts_with("M")) << w.Text(IDC_GPU_SCORE);
}

// Aborts the process when a case outlives its bound: a hang is a failure.
// The bound is far beyond any case's time on a loaded machine under the
// sanitizers, so that only a hang reaches it.
constexpr std::chrono::seconds kHangBound{300};
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds bound) : thread_([this, bound] {
    std::unique_lock lock(mutex_);
    if (!done_.wait_for(lock, bound, [this] { return finished_; })) {
      std::fprintf(stderr, "a case did not end within %lld s\n", static_cast<long long>(bound.count()));
      std::abort();
    }
  }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// A window that notes, when the stage shows a score, how many submitted
// batches nobody has seen finish: a score must rest on none.
class ConfirmingWindow : public FakeWindow {
 public:
  explicit ConfirmingWindow(const platform::StandinControls& standin) : standin_(standin) {
    text[IDC_GPU_SCORE] = u"N/A";
  }
  void SetWindowText(int control, std::u16string_view t) override {
    if (control == IDC_GPU_SCORE && t != u"N/A") unconfirmedAtScore = standin_.unconfirmed();
    FakeWindow::SetWindowText(control, t);
  }
  long unconfirmedAtScore = -1;  // -1: no score shown

 private:
  const platform::StandinControls& standin_;
};

// One point of a sweep: a short GPU stage with the stand-in armed by `arm`,
// from the catalogue to the release of everything.
void RunArmedStage(FakeWindow& w, const std::function<void()>& arm) {
  Watchdog watchdog(kHangBound);
  arm();
  FakeAdapterWindow window;
  BuildAdapterCatalogue(window);
  g_SelectedAdapter = 0;
  RunGpuStage(w, {2, 1, 2, SteppingClock});
  ReleaseGpuObjects();  // what a failed shader leaves for the next run
  ReleaseAdapterCatalogue();
}

class FaultSweep : public StandinTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FaultSweep, EveryFailingCallEndsCleanlyAndNeverScoresALostDevice) {
  // Small batches, so that a short stage submits, waits and resets often;
  // with descriptor sets too, as where push descriptors are missing.
  platform::UseVulkanChoices({.noPushDescriptor = GetParam(), .commandsPerSubmission = 4});
  const std::set<std::string> losses = {"vkQueueSubmit",      "vkResetFences",       "vkBeginCommandBuffer",
                                        "vkEndCommandBuffer", "vkResetCommandBuffer", "vkResetDescriptorPool",
                                        "vkWaitForFences",    "vkGetFenceStatus",     "vkDeviceWaitIdle"};
  std::set<std::string> failedEntries;
  int cases = 0;
  int lossesAfterSetUp = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    ConfirmingWindow w(standin);
    RunArmedStage(w, [&] { standin.arm(n); });
    const char* fired = standin.fired();
    standin.arm(0);

    EXPECT_EQ(platform::LiveVulkanObjects(), 0);
    if (fired == nullptr) {
      // Past the last call: the stage ran clean.
      EXPECT_TRUE(w.Text(IDC_GPU_SCORE).starts_with("M"));
      break;
    }
    ++cases;
    failedEntries.insert(fired);
    SCOPED_TRACE(fired);
    EXPECT_LE(w.unconfirmedAtScore, 0) << "a score before every batch was seen to finish";
    if (losses.count(fired) && !w.statusTexts.empty() && platform::Narrow(w.statusTexts.back()) != "GPU: init...") {
      ++lossesAfterSetUp;
      EXPECT_EQ(w.Text(IDC_GPU_SCORE), "N/A");
      ASSERT_FALSE(w.boxes.empty());
      EXPECT_EQ(platform::Narrow(w.boxes.back().first), "The graphics device stopped working during the benchmark.");
    }
  }
  std::string entries;
  for (const auto& e : failedEntries) entries += e + " ";
  std::printf("%d failure points over %zu entry points: %s\n", cases, failedEntries.size(), entries.c_str());
  EXPECT_GT(cases, 50);
  EXPECT_GT(lossesAfterSetUp, 10);
  std::vector<const char*> musts = {"vkQueueSubmit", "vkWaitForFences", "vkResetFences", "vkCreateDevice",
                                    "vkCreateComputePipelines", "vkEnumeratePhysicalDevices"};
  // The folded kernel binds nothing, so the stage allocates no set.
  if (GetParam()) musts.insert(musts.end(), {"vkCreateDescriptorPool", "vkResetDescriptorPool"});
  for (const char* must : musts) EXPECT_TRUE(failedEntries.count(must)) << must;
}

INSTANTIATE_TEST_SUITE_P(Descriptors, FaultSweep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Sets" : "Pushed"; });

// Every text the score box was given, in order.
std::vector<std::string> ScoreTexts(const FakeWindow& w) {
  std::vector<std::string> texts;
  for (const auto& line : w.log) {
    if (line.starts_with("text 1004 ")) texts.push_back(line.substr(10));
  }
  return texts;
}

struct AdapterCase {
  const char* name;
  int batchMs;
  int outcome;  // as tw_standin_batches takes it
  bool scored;
};

class AdapterPace : public StandinTest, public ::testing::WithParamInterface<AdapterCase> {};

// A short stage on adapter 0 whose batches go as tw_standin_batches says,
// with a limit of a second without progress. Returns how long its waits
// asked for in all, in milliseconds: what the stage meant to wait, whatever
// a loaded machine made of it.
long TimedStage(const platform::StandinControls& standin, int batchMs, int outcome, FakeWindow& w) {
  platform::UseVulkanChoices({.commandsPerSubmission = 4, .hungAfterMs = 1000});
  standin.batches(batchMs, outcome);
  FakeAdapterWindow adapters;
  BuildAdapterCatalogue(adapters);
  RunGpuStage(w, {3, 1, 1, SteppingClock});
  ReleaseGpuObjects();
  return standin.waitedMs();
}

// A slow adapter is slow, not lost; a lost one is reported as soon as it is
// known; neither shows a score it cannot stand behind.
TEST_P(AdapterPace, ReportsWhatTheAdapterDid) {
  const AdapterCase& c = GetParam();
  // A slow adapter's batches take longer in all than the limit, each well
  // within it.
  FakeWindow w;
  const long waitedMs = TimedStage(standin, c.batchMs, c.outcome, w);
  standin.batches(0, 0);
  std::string texts;
  for (const auto& t : ScoreTexts(w)) texts += t + " ";
  std::printf("%s: waited %ld ms in all; score box: %s\n", c.name, waitedMs, texts.c_str());
  const auto shown = ScoreTexts(w);
  ASSERT_EQ(shown.size(), 1u) << texts;
  if (c.scored) {
    EXPECT_TRUE(shown[0].starts_with("M")) << shown[0];
    EXPECT_TRUE(w.boxes.empty());
  } else {
    EXPECT_EQ(shown[0], "N/A");
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(platform::Narrow(w.boxes[0].first), "The graphics device stopped working during the benchmark.");
    EXPECT_LT(waitedMs, 15'000) << "reported long before the one-minute limit";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AdapterPace,
                         ::testing::Values(AdapterCase{"slow", 450, 0, true}, AdapterCase{"lost", 300, 2, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// A hung adapter: no batch finishes. The stage reports it once the limit has
// passed without progress, and the teardown does not wait for it. What the
// hung work may still use is never freed, so this runs in a process of its
// own.
TEST_F(StandinTest, HungAdapterIsReportedAndNotWaitedFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeWindow w;
        const long waitedMs = TimedStage(standin, 0, 1, w);
        const auto shown = ScoreTexts(w);
        std::fprintf(stderr, "hung: waited %ld ms in all; score box: %s\n", waitedMs,
                     shown.empty() ? "" : shown.back().c_str());
        const bool ok = shown == std::vector<std::string>{"N/A"} && w.boxes.size() == 1 && waitedMs < 15'000;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "hung: waited [0-9]+ ms in all; score box: N/A");
}

// Every call that can fail fails from the nth on: nothing crashes, hangs or
// leaks, and no score stands where submitted work failed.
TEST_F(StandinTest, StickyFailuresEndCleanly) {
  platform::UseVulkanChoices({.commandsPerSubmission = 4});
  const std::set<std::string> losses = {"vkQueueSubmit",      "vkResetFences",       "vkBeginCommandBuffer",
                                        "vkEndCommandBuffer", "vkResetCommandBuffer", "vkResetDescriptorPool",
                                        "vkWaitForFences",    "vkGetFenceStatus",     "vkDeviceWaitIdle"};
  int points = 0, scored = 0, failedBeforeSlices = 0, notAvailable = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("failing from call " + std::to_string(n));
    ConfirmingWindow w(standin);
    RunArmedStage(w, [&] { standin.armSticky(n); });
    const char* fired = standin.fired();
    standin.arm(0);
    EXPECT_EQ(platform::LiveVulkanObjects(), 0);
    if (fired == nullptr) break;
    ++points;
    const auto shown = ScoreTexts(w);
    EXPECT_LE(shown.size(), 1u) << "a score box shows one text";
    if (shown.empty()) {
      ++failedBeforeSlices;
    } else if (shown[0] == "N/A") {
      ++notAvailable;
    } else {
      ++scored;
      std::printf("sticky: scored with %s failing from call %ld\n", fired, n);
      EXPECT_EQ(w.unconfirmedAtScore, 0) << fired << ": a score before every batch was seen to finish";
      EXPECT_FALSE(losses.count(fired)) << fired << ": a score from failed work";
    }
  }
  std::printf("sticky: %d points: %d failed before the slices, %d N/A with the message, %d scored\n", points,
              failedBeforeSlices, notAvailable, scored);
  EXPECT_GT(points, 50);
}

// The final wait needs no staging copy: when the copy cannot be made, every
// batch is still waited for before the score, and a loss at the last submit
// leaves the score at N/A.
TEST_F(StandinTest, AScoreOnlyAfterEveryBatchIsSeenToFinish) {
  const char* const entries[] = {"vkCreateBuffer", "vkAllocateMemory", "vkBindBufferMemory", "vkQueueSubmit"};
  std::map<std::string, long> last;  // the staging copy's calls are a clean stage's last ones
  {
    ConfirmingWindow w(standin);
    RunArmedStage(w, [&] { standin.arm(0); });
    for (const char* e : entries) last[e] = standin.entryCalls(e);
    ASSERT_EQ(w.unconfirmedAtScore, 0);
  }
  for (const char* entry : {"vkCreateBuffer", "vkAllocateMemory", "vkBindBufferMemory"}) {
    for (const bool lostAtLastSubmit : {false, true}) {
      SCOPED_TRACE(std::string(entry) + (lostAtLastSubmit ? ", lost at the last submit" : ""));
      ConfirmingWindow w(standin);
      RunArmedStage(w, [&] {
        standin.arm(0);
        standin.failEntry(entry, last[entry], 0, 0);
        if (lostAtLastSubmit) standin.failEntry("vkQueueSubmit", last["vkQueueSubmit"], 0, 0);
      });
      EXPECT_EQ(std::string(standin.fired() ? standin.fired() : ""), lostAtLastSubmit ? "vkQueueSubmit" : entry);
      EXPECT_EQ(platform::LiveVulkanObjects(), 0);
      if (lostAtLastSubmit) {
        EXPECT_EQ(w.Text(IDC_GPU_SCORE), "N/A");
        ASSERT_EQ(w.boxes.size(), 1u);
        EXPECT_EQ(platform::Narrow(w.boxes[0].first), "The graphics device stopped working during the benchmark.");
      } else {
        EXPECT_TRUE(w.Text(IDC_GPU_SCORE).starts_with("M")) << w.Text(IDC_GPU_SCORE);
        EXPECT_EQ(w.unconfirmedAtScore, 0);
        EXPECT_TRUE(w.boxes.empty());
      }
    }
  }
}

// A failure is said as what it is, and one that lasts ends the stage at
// once instead of being tried again at every launch.
TEST_F(StandinTest, LastingAndMemoryFailuresEndTheStageSayingWhy) {
  const GpuRunSeams counts{3, 10, 50, SteppingClock};
  struct Case {
    const char* name;
    std::function<void()> arm;
    const char* message;
  };
  const Case cases[] = {
      // The first build is the shader's own; every later one fails.
      {"pipeline builds fail from the second on",
       [&] { standin.failEntry("vkCreateComputePipelines", 2, 0, 1); },
       "The graphics device ran out of memory during the benchmark."},
      {"a command buffer cannot begin for want of memory",
       [&] { standin.failEntry("vkBeginCommandBuffer", 2, kOutOfDeviceMemory, 0); },
       "The graphics device ran out of memory during the benchmark."},
      {"the device is lost at a submit", [&] { standin.failEntry("vkQueueSubmit", 2, 0, 0); },
       "The graphics device stopped working during the benchmark."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfirmingWindow w(standin);
    Watchdog watchdog(kHangBound);
    standin.arm(0);
    c.arm();
    FakeAdapterWindow adapters;
    BuildAdapterCatalogue(adapters);
    RunGpuStage(w, counts);
    ReleaseGpuObjects();
    ReleaseAdapterCatalogue();
    EXPECT_NE(standin.fired(), nullptr);
    EXPECT_EQ(w.Text(IDC_GPU_SCORE), "N/A");
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(platform::Narrow(w.boxes[0].first), c.message);
    EXPECT_LE(standin.entryCalls("vkCreateComputePipelines"), 3) << "a failed build is not tried again";
    EXPECT_EQ(platform::LiveVulkanObjects(), 0);
  }
}

// A device of the layer's own, with ordinary descriptor sets, over the
// stand-in.
class StandinDeviceTest : public platform::VulkanFixture {
 protected:
  void SetUp() override {
    standin = platform::FindStandin();
    ASSERT_TRUE(standin.Present()) << "the stand-in loader is not the process's libvulkan.so.1";
    standin.arm(0);
    choices.noPushDescriptor = true;
    VulkanFixture::SetUp();
  }
  void TearDown() override {
    standin.arm(0);
    VulkanFixture::TearDown();
  }
  platform::StandinControls standin;
};

// A launch whose descriptor set cannot be had, even from a fresh pool,
// records nothing: the device is out of order, so it cannot pass for fast
// work.
TEST_F(StandinDeviceTest, ADescriptorSetThatCannotBeMadeMarksTheDeviceRemoved) {
  ID3D11ComputeShader* shader = Shader(
      "RWStructuredBuffer<float> o : register(u0);\n"
      "[numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { o[id.x] = 2.0f; }\n");
  ASSERT_NE(shader, nullptr);
  ID3D11UnorderedAccessView* uav = Uav(Buffer(nullptr, 256, D3D11_BIND_UNORDERED_ACCESS, 4), 64);
  standin.failEntry("vkAllocateDescriptorSets", 1, kOutOfPoolMemory, 1);
  context_->CSSetShader(shader, nullptr, 0);
  context_->CSSetUnorderedAccessViews(0, 1, &uav, nullptr);
  context_->Dispatch(1, 1, 1);
  EXPECT_EQ(standin.entryCalls("vkAllocateDescriptorSets"), 2) << "tried again from a fresh pool";
  EXPECT_EQ(device_->GetDeviceRemovedReason(), E_OUTOFMEMORY);
  ID3D11UnorderedAccessView* none = nullptr;
  context_->CSSetUnorderedAccessViews(0, 1, &none, nullptr);
}

// Memory the host writes that is not coherent is flushed before the device
// reads it: the input buffers and the zeros of unbound views.
TEST_F(StandinTest, NonCoherentMemoryIsFlushed) {
  standin.nonCoherent(1);
  platform::UseVulkanChoices({.noNullDescriptor = true});
  FakeAdapterWindow adapters;
  BuildAdapterCatalogue(adapters);
  FakeWindow w;
  RunGpuStage(w, {2, 1, 2, SteppingClock});
  ReleaseGpuObjects();
  const long flushes = standin.nonCoherent(0);
  EXPECT_TRUE(w.Text(IDC_GPU_SCORE).starts_with("M")) << w.Text(IDC_GPU_SCORE);
  EXPECT_GE(flushes, 2) << "both input buffers";
  std::printf("non-coherent memory: %ld flushes in a short stage\n", flushes);
}

}  // namespace
