// The GPU stage on the scripted graphics driver.
#include <gtest/gtest.h>

#include <cmath>

#include "adapters/adapter_catalogue.h"
#include "measure/benchmark_sequence.h"
#include "gpu/gpu_run.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_driver.h"
#include "tests/support/param_names.h"
#include "tests/support/stage_runs.h"
#include "res/resource.h"
#include "tests/support/program_state.h"

namespace {

using platform::ScriptedDriver;
using platform::ScriptedOp;

// Runs the GPU stage on a driver that records its calls as text and fails where told, with a clock
// that makes each finished slice 16 ms long, so the score is exact: 10,000,000 / 16 = 625000.
// These counts mean three slices, each of one launch followed by one group of eight. A test
// prepares the driver, builds the adapter catalogue, runs the stage, then compares the driver's
// calls, the window's log and notes, and the global object slots. Building the catalogue already
// makes one device where there is an adapter, so a stage's first device is number 2.
const GpuRunSeams kSmall{3, 1, 1, SteppingClock};

class GpuRunTest : public ::testing::Test {
 protected:
  ScopedProgramState programState_;

  void SetUp() override {
    fake_clock::Reset();
    driver.adapters = {{u"Scripted GPU"}};
  }
  // Releases the stage's objects before the catalogue's adapters, then requires that no driver
  // object is left. A reference leaked by a test's run therefore fails that test, even if its own
  // checks passed.
  void TearDown() override {
    ReleaseGpuObjects();
    ReleaseAdapterCatalogue();
    EXPECT_EQ(driver.Live(), 0);
  }

  // Called by each test instead of SetUp, because some tests must change the adapters or script a
  // failure before the catalogue looks at them.
  void Build() { BuildAdapterCatalogue(adapterWindow); }

  bool AllSlotsEmpty() const {
    return !g_Device && !g_Context && !g_ComputeShader && !g_Buf0 && !g_Buf1 && !g_BufResult &&
           !g_Buf0SRV && !g_Buf1SRV && !g_BufResultUAV;
  }

  // The driver's calls from the first one starting with `prefix` on.
  std::vector<std::string> From(const std::string& prefix) {
    // With no match this gives an empty list, so callers check the size or must know that the call
    // was made.
    auto it = std::find_if(driver.calls.begin(), driver.calls.end(),
                           [&](const std::string& c) { return c.starts_with(prefix); });
    return {it, driver.calls.end()};
  }

  ScriptedDriver driver;
  FakeAdapterWindow adapterWindow;
  FakeWindow w;
};

TEST_F(GpuRunTest, WholeRunWithSmallCounts) {
  Build();
  const TimingSeries series = RunGpuStage(w, kSmall);
  EXPECT_EQ(series[0], 16u);
  EXPECT_EQ(series[2], 16u);
  // The series has room for more slices than were run; the entries of slices that never ran stay
  // 0.
  EXPECT_EQ(series[3], 0u);
  EXPECT_EQ(w.Text(IDC_GPU_SCORE), "M625000");
  // The percentage follows the slices run: three here, fifty in the program.
  std::vector<std::string> status;
  for (const auto& t : w.statusTexts) status.push_back(platform::Narrow(t));
  EXPECT_EQ(status, (std::vector<std::string>{"GPU: init...", "GPU: running", "GPU: running 0%",
                                              "GPU: running 33%", "GPU: running 66%"}));
  // The first 0 is the reset; after it comes the index of each slice, not its percentage. With
  // three slices the bar therefore stops at 2 of 50 while the text says 66%.
  EXPECT_EQ(w.positions, (std::vector<int>{0, 0, 1, 2}));
  EXPECT_EQ(w.rangeHigh, 50);
  EXPECT_EQ(w.drains, 3);
  EXPECT_EQ(driver.dispatches, 3u * (1 + 8));
  EXPECT_TRUE(w.boxes.empty());
  EXPECT_TRUE(AllSlotsEmpty());

  // The same run as notes: where it ran, each slice, the score and its basis.
  const auto started = w.NotesOf<StageStarted>();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].stage, Stage::kGpu);
  EXPECT_EQ(started[0].adapterSlot, 0);
  const auto slices = w.NotesOf<SliceTimed>();
  ASSERT_EQ(slices.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(slices[static_cast<size_t>(i)].slice, i);
    EXPECT_EQ(slices[static_cast<size_t>(i)].ms, 16u);
  }
  const auto scores = w.NotesOf<ScoreMade>();
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].score, 625000.0);
  EXPECT_EQ(platform::Narrow(scores[0].text), "M625000");
  ASSERT_EQ(scores[0].basis.series.size(), 1u);
  EXPECT_EQ(scores[0].basis.series[0], series);
  EXPECT_EQ(scores[0].basis.robustMean, 16.0);
  // Slice 2 was the last one timed. Slice 3 is a 0 that was never measured, so it must not count
  // as kept, or it would pull the mean down.
  EXPECT_TRUE(scores[0].basis.kept[0][2]);
  EXPECT_FALSE(scores[0].basis.kept[0][3]);
  EXPECT_TRUE(w.NotesOf<StageFailed>().empty());
  EXPECT_TRUE(w.NotesOf<StopSeen>().empty());
}

TEST_F(GpuRunTest, DeviceBuffersAndViewsAsDescribed) {
  Build();
  // The checked box selects single-threaded mode, which shows in two places: creation flag 0x1 on
  // the device and the letter S before the score.
  w.check = 1;
  RunGpuStage(w, kSmall);
  EXPECT_TRUE(driver.Has("CreateDevice adapter=0 flags=0x1 levels=0 -> Device2 Context2"));
  EXPECT_EQ(w.Text(IDC_GPU_SCORE), "S625000");
  // Two inputs, the result and the staging copy, in that order. The loop below covers the first
  // three, which share one layout: 1024 elements of 8 bytes make 8192.
  ASSERT_EQ(driver.bufferDescs.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const auto& d = driver.bufferDescs[static_cast<size_t>(i)];
    EXPECT_EQ(d.ByteWidth, 8192u);
    EXPECT_EQ(d.Usage, D3D11_USAGE_DEFAULT);
    // Shader resource (0x8) plus unordered access (0x80): even the two inputs are made with both,
    // though they only get a shader resource view.
    EXPECT_EQ(d.BindFlags, 0x88u);
    EXPECT_EQ(d.CPUAccessFlags, 0u);
    EXPECT_EQ(d.MiscFlags, 0x40u);
    EXPECT_EQ(d.StructureByteStride, 8u);
  }
  // Only the two inputs start with data. The result buffer is created without any, and the staging
  // copy is the one buffer the CPU can read.
  EXPECT_EQ(driver.Count("CreateBuffer 8192 usage=0 bind=0x88 cpu=0x0 misc=0x40 stride=8 data=yes"), 2);
  EXPECT_EQ(driver.Count("CreateBuffer 8192 usage=0 bind=0x88 cpu=0x0 misc=0x40 stride=8 data=no"), 1);
  EXPECT_EQ(driver.Count("CreateBuffer 8192 usage=3 bind=0x0 cpu=0x20000 misc=0x0 stride=8 data=no"), 1);
  ASSERT_EQ(driver.srvDescs.size(), 2u);
  for (const auto& v : driver.srvDescs) {
    EXPECT_EQ(v.ViewDimension, D3D11_SRV_DIMENSION_BUFFEREX);
    EXPECT_EQ(v.Format, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(v.BufferEx.FirstElement, 0u);
    EXPECT_EQ(v.BufferEx.NumElements, 1024u);
    EXPECT_EQ(v.BufferEx.Flags, 0u);
  }
  ASSERT_EQ(driver.uavDescs.size(), 1u);
  EXPECT_EQ(driver.uavDescs[0].ViewDimension, D3D11_UAV_DIMENSION_BUFFER);
  EXPECT_EQ(driver.uavDescs[0].Buffer.NumElements, 1024u);
  EXPECT_EQ(driver.uavDescs[0].Buffer.Flags, 0u);
  EXPECT_EQ(driver.Count("Compile "), 1);
  EXPECT_NE(From("Compile ").front().find("entry=Benchmark_CS1 profile=cs_4_0 flags=0x800"), std::string::npos);
  // The input data outlives the run, unlike the buffers made from it, so it can be checked here:
  // element i holds index i and the value i as a float.
  ASSERT_EQ(g_Buf0Data.size(), 1024u);
  EXPECT_EQ(g_Buf0Data[0].index, 0);
  EXPECT_EQ(g_Buf0Data[0].value, 0.0f);
  EXPECT_EQ(g_Buf1Data[1023].index, 1023);
  EXPECT_EQ(g_Buf1Data[1023].value, 1023.0f);
}

TEST_F(GpuRunTest, LaunchSequenceWaitAndTeardownOrder) {
  Build();
  // One slice without the leading launch, so the first binding call belongs to the group of eight
  // and the log stays short.
  RunGpuStage(w, {1, 0, 1, SteppingClock});
  const auto launch = From("CSSetShader");
  ASSERT_GE(launch.size(), 6u);
  // One whole launch: bind, dispatch, then unbind everything. The result view is cleared before
  // the inputs, and three input slots are cleared although two were set.
  EXPECT_EQ(std::vector<std::string>(launch.begin(), launch.begin() + 6),
            (std::vector<std::string>{"CSSetShader Shader1 0", "CSSetShaderResources 0 2 SRV1 SRV2",
                                      "CSSetUnorderedAccessViews 0 1 UAV1", "Dispatch 1024 1 1",
                                      "CSSetUnorderedAccessViews 0 1 null",
                                      "CSSetShaderResources 0 3 null null null"}));
  // Starts at the staging buffer, made once the slices are over; the + 1 below skips its creation.
  // Mapping the copy for reading without a do-not-wait flag blocks until the GPU has finished,
  // which makes it the wait. Views go before their buffers, and the device goes last.
  const auto end = From("CreateBuffer 8192 usage=3");
  EXPECT_EQ(std::vector<std::string>(end.begin() + 1, end.end()),
            (std::vector<std::string>{"CopyResource Buffer4 Buffer3", "Map Buffer4 0 1 0", "Unmap Buffer4 0",
                                      "Destroy Buffer4", "GetDeviceRemovedReason", "Destroy SRV1", "Destroy SRV2", "Destroy UAV1",
                                      "Destroy Buffer1", "Destroy Buffer2", "Destroy Buffer3",
                                      "Destroy Shader1", "Destroy Context2", "Destroy Device2"}));
  // The slice, the wait and the teardown run off the window's thread; the
  // score comes after the wait and before the teardown.
  EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "offthread"), 3);
  // Searching backwards finds the last entry first, so a smaller distance from rbegin means later
  // in the log. The teardown must be nearer the end than the score, and another off-thread step
  // must lie before the score.
  const auto teardown = std::find(w.log.rbegin(), w.log.rend(), "offthread");
  const auto score = std::find(w.log.rbegin(), w.log.rend(), "text 1004 M625000");
  ASSERT_NE(score, w.log.rend());
  const auto wait = std::find(score, w.log.rend(), "offthread");
  EXPECT_LT(teardown - w.log.rbegin(), score - w.log.rbegin());
  EXPECT_NE(wait, w.log.rend()) << "the wait before the score";
}

TEST_F(GpuRunTest, QuitAfterSliceKScoresWaitsAndTearsDown) {
  Build();
  constexpr int k = 2;
  w.onDrain = [&] {
    // The drain count is already 3 when slice 2 is drained. Quit is queued there and handled by
    // that same drain, so slice 2 is complete and slice 3 never starts.
    if (w.drains == k + 1) w.pending.push_back([&] { OnQuit(w); });
  };
  const TimingSeries series = RunGpuStage(w, {50, 1, 1, SteppingClock});
  for (int i = 0; i <= k; ++i) EXPECT_EQ(series[static_cast<size_t>(i)], 16u) << i;
  for (int i = k + 1; i < 50; ++i) EXPECT_EQ(series[static_cast<size_t>(i)], 0u) << i;
  // Slice 2 of 50 is shown as 2 * 100 / 50 = 4%, and no later text follows the stop.
  EXPECT_EQ(platform::Narrow(w.statusTexts.back()), "GPU: running 4%");
  EXPECT_EQ(w.Text(IDC_GPU_SCORE), "M625000");
  EXPECT_EQ(driver.Count("Map "), 1);
  EXPECT_TRUE(AllSlotsEmpty());
  const auto stops = w.NotesOf<StopSeen>();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].afterSlice, k);
}

// Quit in the window during a slice: the slice stops issuing launches at
// once and is neither timed nor noted; the work issued is still waited for
// and the slices before it still make the score.
TEST_F(GpuRunTest, QuitInTheWindowAbandonsTheSliceInProgress) {
  Build();
  driver.recordContext = false;
  constexpr uint64_t kPerSlice = 1 + 100 * 8;
  // Each slice has 801 launches, so slice 1 covers launches 802 to 1602 and launch 1101 falls well
  // inside it.
  constexpr uint64_t kQuitAt = kPerSlice + 300;  // inside slice 1
  driver.onDispatch = [&] {
    // Called straight from the dispatch rather than through the window's queue, so the stop
    // arrives in the middle of a slice and not between two.
    if (driver.dispatches == kQuitAt) OnQuit(w);
  };
  const TimingSeries series = RunGpuStage(w, {50, 1, 100, SteppingClock});
  // The stop is looked for once every kAbandonCheckGroups groups of eight, so at most that many
  // launches may still follow it.
  EXPECT_LE(driver.dispatches, kQuitAt + kAbandonCheckGroups * 8);
  EXPECT_NE(series[0], 0u);
  for (size_t i = 1; i < series.size(); ++i) EXPECT_EQ(series[i], 0u) << i;
  ASSERT_EQ(w.NotesOf<SliceTimed>().size(), 1u);
  const auto stops = w.NotesOf<StopSeen>();
  ASSERT_EQ(stops.size(), 1u);
  // Names the last slice that was completed, not slice 1, which was abandoned.
  EXPECT_EQ(stops[0].afterSlice, 0);
  EXPECT_EQ(driver.Count("Map "), 1) << "the launches issued are waited for";
  EXPECT_TRUE(AllSlotsEmpty());
  EXPECT_EQ(w.drains, 1) << "no window update for the slice nobody sees";
}

TEST_F(GpuRunTest, FullLengthRunEndsAt98Percent) {
  Build();
  driver.recordContext = false;
  RunGpuStage(w, {50, 0, 1, SteppingClock});
  // The text shows the index of the slice just timed, so fifty slices end at 49 * 100 / 50 = 98%
  // and the bar at 49, never at the full range.
  EXPECT_EQ(platform::Narrow(w.statusTexts.back()), "GPU: running 98%");
  EXPECT_EQ(w.positions.back(), 49);
  EXPECT_EQ(w.drains, 50);
}

// One way to fail before the first slice. The setup runs before the catalogue is built, so it can
// alter adapters as well as script driver errors; status lists every status text expected up to
// the failure.
struct EarlyFailure {
  const char* name;
  std::function<void(ScriptedDriver&)> setup;
  const char* text;
  const char* caption;
  std::vector<std::string> status;
};

class GpuEarlyFailure : public GpuRunTest, public ::testing::WithParamInterface<EarlyFailure> {};

// An early failure must leave the old score and the progress bar alone, show exactly one message
// box and note the same message and caption. The old score is planted as "M1" so that any write to
// the box would show.
TEST_P(GpuEarlyFailure, ShowsItsMessageAndNoScore) {
  const EarlyFailure& c = GetParam();
  w.text[IDC_GPU_SCORE] = u"M1";
  c.setup(driver);
  Build();
  // Counted after the catalogue is built, so that only the stage's own attempts are compared
  // below.
  const int devicesBefore = driver.Count("CreateDevice");
  RunGpuStage(w, kSmall);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(platform::Narrow(w.boxes[0].first), c.text);
  EXPECT_EQ(platform::Narrow(w.boxes[0].second), c.caption);
  const auto failures = w.NotesOf<StageFailed>();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, w.boxes[0].first);
  EXPECT_EQ(failures[0].caption, w.boxes[0].second);
  EXPECT_TRUE(w.NotesOf<ScoreMade>().empty());
  std::vector<std::string> status;
  for (const auto& t : w.statusTexts) status.push_back(platform::Narrow(t));
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(w.Text(IDC_GPU_SCORE), "M1");
  EXPECT_TRUE(w.positions.empty());
  // The device and both shader failures start with these words, and all three get as far as asking
  // for a device. A refused request counts too, hence 1 even where creation itself fails.
  const bool reachedDevice = std::string(c.text).starts_with("Could not create");
  EXPECT_EQ(driver.Count("CreateDevice") - devicesBefore, reachedDevice ? 1 : 0);
}

// The rows follow the stage's order of checks: adapter, compute support, device, shader. The
// device row fails the second creation because the catalogue makes the first. "GPU: init..."
// appears only in the shader rows, since it is shown once the device exists.
INSTANTIATE_TEST_SUITE_P(
    BeforeTheFirstSlice, GpuEarlyFailure,
    ::testing::Values(
        EarlyFailure{"no adapter", [](ScriptedDriver& d) { d.adapters.clear(); }, "Could not locate adapter!",
                     "Error", {}},
        EarlyFailure{"selection out of range", [](ScriptedDriver&) { g_SelectedAdapter = -1; },
                     "Could not locate adapter!", "Error", {}},
        EarlyFailure{"no compute", [](ScriptedDriver& d) { d.adapters[0].compute = false; },
                     "No DirectCompute support!", "No DirectCompute", {}},
        EarlyFailure{"device", [](ScriptedDriver& d) { d.Fail(ScriptedOp::kCreateDevice, E_FAIL, 2); },
                     "Could not create DX11 device! [adapter=0]", "Error", {}},
        EarlyFailure{"compile", [](ScriptedDriver& d) { d.Fail(ScriptedOp::kCompile, E_FAIL); },
                     "Could not create shader!", "Error", {"GPU: init..."}},
        EarlyFailure{"shader object", [](ScriptedDriver& d) { d.Fail(ScriptedOp::kCreateComputeShader, E_FAIL); },
                     "Could not create shader!", "Error", {"GPU: init..."}}),
    [](const auto& row) { return ParamName(row.param.name); });

TEST_F(GpuRunTest, AfterAShaderFailureTheNextRunReleasesTheDevice) {
  Build();
  // Only the first compile fails, so the second run below can go through to its end.
  driver.Fail(ScriptedOp::kCompile, E_FAIL, 1);
  driver.compileErrors = "kernel(3,1): error X3004: undeclared identifier\n";
  driver.realCompiler = false;
  testing::internal::CaptureStderr();
  RunGpuStage(w, kSmall);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), driver.compileErrors);
  // The device and its context stay held, nothing else.
  EXPECT_NE(g_Device, nullptr);
  EXPECT_NE(g_Context, nullptr);
  EXPECT_EQ(g_ComputeShader, nullptr);
  // A shader failure returns without the teardown, so the device and context stay in their slots
  // until the next run clears them.
  EXPECT_EQ(driver.Live(), 3);  // the adapter, the device and its context
  // The next run gives them back before it makes its own.
  RunGpuStage(w, kSmall);
  // Gives the position of a call, or the size of the list if it was never made. Once the new
  // device is known to be in the list, "before it" also proves that the old objects were destroyed
  // at all.
  const auto at = [&](const std::string& call) {
    return std::find(driver.calls.begin(), driver.calls.end(), call) - driver.calls.begin();
  };
  const auto made = at("CreateDevice adapter=0 flags=0x0 levels=0 -> Device3 Context3");
  ASSERT_LT(made, static_cast<std::ptrdiff_t>(driver.calls.size()));
  EXPECT_LT(at("Destroy Device2"), made);
  EXPECT_LT(at("Destroy Context2"), made);
  EXPECT_TRUE(AllSlotsEmpty());
  EXPECT_EQ(driver.Live(), 1);
}

// Only compiler errors go to stderr. A shader that compiles but cannot be turned into an object is
// reported by the message box alone.
TEST_F(GpuRunTest, ShaderObjectFailurePrintsNothing) {
  Build();
  driver.Fail(ScriptedOp::kCreateComputeShader, E_FAIL);
  testing::internal::CaptureStderr();
  RunGpuStage(w, kSmall);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(GpuRunTest, TwoRunsEachMakeAndReleaseTheirOwnDevice) {
  Build();
  RunGpuStage(w, kSmall);
  EXPECT_TRUE(AllSlotsEmpty());
  RunGpuStage(w, kSmall);
  EXPECT_TRUE(AllSlotsEmpty());
  EXPECT_TRUE(driver.Has("Destroy Device2"));
  EXPECT_TRUE(driver.Has("Destroy Device3"));
  EXPECT_EQ(driver.Live(), 1);  // the adapter
}

// One object that cannot be made, or one map that fails, without stopping the stage. nth picks
// which call of that kind fails; maps counts attempts, including a failed one.
struct MissingObject {
  const char* name;
  ScriptedOp op;
  int nth;
  int maps;
  int directWaits;      // without the staging copy's map, the stage waits itself
  const char* warning;  // what the score then carries, or null
};

constexpr const char* kNoInput =
    "An input buffer could not be made; the GPU score times launches that read nothing.";
constexpr const char* kNoResult =
    "The result buffer could not be made; the GPU score times launches that write nothing.";

class GpuMissingObject : public GpuRunTest, public ::testing::WithParamInterface<MissingObject> {};

// The stage runs on without the object, and the score is unchanged because the clock does not
// depend on what the launches do. The warning is what tells such a score from a sound one.
TEST_P(GpuMissingObject, StillScoresAndTearsDown) {
  const MissingObject& c = GetParam();
  Build();
  driver.Fail(c.op, E_OUTOFMEMORY, c.nth);
  RunGpuStage(w, kSmall);
  EXPECT_EQ(w.Text(IDC_GPU_SCORE), "M625000");
  EXPECT_EQ(driver.Count("Map "), c.maps);
  // A map that failed leaves nothing to unmap, so the count is 0 there although the attempt was
  // made.
  EXPECT_EQ(driver.Count("Unmap "), c.op == ScriptedOp::kMap ? 0 : c.maps);
  EXPECT_EQ(driver.Count("WaitForIdle"), c.directWaits);
  const auto warnings = w.NotesOf<StageWarning>();
  ASSERT_EQ(warnings.size(), c.warning != nullptr ? 1u : 0u);
  if (c.warning != nullptr) {
    EXPECT_EQ(platform::Narrow(warnings[0].text), c.warning);
  }
  EXPECT_TRUE(AllSlotsEmpty());
  EXPECT_EQ(driver.Live(), 1);
  driver.Fail(c.op, S_OK);
}

// Buffers are created as input, input, result, staging, which gives the numbers 1, 3 and 4.
// Without a result buffer there is nothing to copy, so the stage waits directly; without only its
// view the copy and map still happen. A missing staging buffer or failed map changes only the
// wait, not the work timed, so neither brings a warning.
INSTANTIATE_TEST_SUITE_P(
    BuffersViewsOrStaging, GpuMissingObject,
    ::testing::Values(MissingObject{"first input buffer", ScriptedOp::kCreateBuffer, 1, 1, 0, kNoInput},
                      MissingObject{"result buffer and so no staging", ScriptedOp::kCreateBuffer, 3, 0, 1, kNoResult},
                      MissingObject{"staging buffer", ScriptedOp::kCreateBuffer, 4, 0, 1, nullptr},
                      MissingObject{"second input view", ScriptedOp::kCreateShaderResourceView, 2, 1, 0, kNoInput},
                      MissingObject{"result view", ScriptedOp::kCreateUnorderedAccessView, 1, 1, 0, kNoResult},
                      MissingObject{"the wait's map", ScriptedOp::kMap, 1, 1, 1, nullptr}),
    [](const auto& row) { return ParamName(row.param.name); });

}  // namespace

// A device that stops working yields no score, whenever the stage learns of
// it; the wait and the teardown still run.
TEST(GpuRunDeviceRemoval, NoScoreFromAStoppedDevice) {
  // One way to lose the device or to fail the wait. By default the wait's map is expected once,
  // because it is attempted even after the device is gone.
  struct Case {
    const char* name;
    std::function<void(ScriptedDriver&)> setup;
    bool scored;
    size_t slices;  // timed before the stage stopped
    int maps = 1;
    const char* message = "The graphics device stopped working during the benchmark.";
  };
  // Each slice has nine launches, so launch 12 falls in slice 1 (10 to 18) and launch 1 in slice
  // 0. The slice that lost the device is still noted, which gives 2 and 1 slices. A map that runs
  // out of memory says nothing about the device, so that row keeps its score; the same code given
  // as the removal reason does not.
  const Case cases[] = {
      {"removed during slice 1", [](ScriptedDriver& d) { d.removeAtDispatch = 12; }, false, 2},
      {"hung during slice 0", [](ScriptedDriver& d) { d.removeAtDispatch = 1; d.removal = DXGI_ERROR_DEVICE_HUNG; },
       false, 1},
      {"lost while the stage waits", [](ScriptedDriver& d) { d.Fail(ScriptedOp::kMap, DXGI_ERROR_DEVICE_REMOVED); },
       false, 3},
      {"the wait fails otherwise", [](ScriptedDriver& d) { d.Fail(ScriptedOp::kMap, E_OUTOFMEMORY); }, true, 3},
      {"no staging copy, lost in the stage's own wait",
       [](ScriptedDriver& d) {
         d.Fail(ScriptedOp::kCreateBuffer, E_OUTOFMEMORY, 4);
         d.Fail(ScriptedOp::kWaitForIdle, DXGI_ERROR_DEVICE_REMOVED);
       },
       false, 3, 0},
      {"out of memory during slice 1",
       [](ScriptedDriver& d) {
         d.removeAtDispatch = 12;
         d.removal = E_OUTOFMEMORY;
       },
       false, 2, 1, "The graphics device ran out of memory during the benchmark."},
      {"failed otherwise during slice 1",
       [](ScriptedDriver& d) {
         d.removeAtDispatch = 12;
         d.removal = E_FAIL;
       },
       false, 2, 1, "The graphics device failed during the benchmark."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything is made anew for each case, so call counts, object numbers and scripted failures
    // do not carry over. This test has no fixture, so it also sets the selection and the clock
    // itself and releases the catalogue at the end.
    ScriptedDriver driver;
    driver.adapters = {{u"Scripted GPU"}};
    c.setup(driver);
    FakeAdapterWindow adapters;
    BuildAdapterCatalogue(adapters);
    g_SelectedAdapter = 0;
    fake_clock::Reset();
    FakeWindow w;
    w.text[IDC_GPU_SCORE] = u"M1";
    const TimingSeries series = RunGpuStage(w, {3, 1, 1, SteppingClock});
    EXPECT_EQ(w.NotesOf<SliceTimed>().size(), c.slices) << "the stage stops at the slice that lost the device";
    // Every text the score box was given, not only the last.
    std::vector<std::string> scoreTexts;
    for (const auto& line : w.log) {
      // The prefix "text 1004 " is ten characters long, so the rest is the text given to the score
      // box.
      if (line.starts_with("text 1004 ")) scoreTexts.push_back(line.substr(10));
    }
    // Exactly one write is allowed: a score shown first and then replaced by "N/A" would fail
    // here, though the final text would look right.
    EXPECT_EQ(scoreTexts, std::vector<std::string>{c.scored ? "M625000" : "N/A"});
    if (c.scored) {
      EXPECT_EQ(w.Text(IDC_GPU_SCORE), "M625000");
      EXPECT_TRUE(w.boxes.empty());
    } else {
      EXPECT_EQ(w.Text(IDC_GPU_SCORE), "N/A");
      // The slices timed before the loss are dropped from the returned series as well, even though
      // their notes remain.
      EXPECT_EQ(series, TimingSeries{});
      ASSERT_EQ(w.boxes.size(), 1u);
      EXPECT_EQ(platform::Narrow(w.boxes[0].first), c.message);
      EXPECT_EQ(platform::Narrow(w.boxes[0].second), "Error");
      // The last score noted is none, whatever was shown before.
      const auto scores = w.NotesOf<ScoreMade>();
      ASSERT_FALSE(scores.empty());
      // No score is noted as NaN with an empty basis, so a reader of the notes cannot mistake it
      // for a score of zero.
      EXPECT_TRUE(std::isnan(scores.back().score));
      EXPECT_TRUE(scores.back().basis.series.empty());
    }
    EXPECT_EQ(driver.Count("Map "), c.maps);
    EXPECT_FALSE(g_Device || g_Context || g_ComputeShader || g_BufResult || g_BufResultUAV);
    ReleaseAdapterCatalogue();
    EXPECT_EQ(driver.Live(), 0);
  }
}
