// The run session's texts: comparison lines that compare like with like,
// and kept runs as lists show them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "platform/system/time_text.h"
#include "measure/timing_series.h"
#include "record/comparison.h"
#include "record/derived_figures.h"
#include "record/results_document.h"
#include "record/run_session.h"
#include "tests/support/autocorrelated.h"

namespace {

using json = nlohmann::ordered_json;

// A run whose every kept slice takes `ms`, on GPU "A" with driver 1.
json RunOf(uint32_t ms) {
  const json series = {{"slicesMs", std::vector<uint32_t>(50, ms)}, {"kept", std::vector<bool>(50, true)}};
  return {{"schemaVersion", 4},
          {"time", "2026-12-15T10:00:00Z"},
          {"machine", {{"cpuModel", "c"}, {"logicalCores", 12}}},
          {"adapter", {{"name", "A"}, {"driver", {{"name", "d"}, {"version", "1"}}}}},
          {"settings", {{"singleThreaded", false}, {"workers", 12}}},
          {"stopped", false},
          {"gpu", {{"slicesMs", series["slicesMs"]}, {"kept", series["kept"]}, {"score", 80000.0 / ms}}},
          {"cpu", {{"workers", json::array({series, series})}, {"score", 80000.0 / ms}}},
          {"warnings", json::array()}};
}

TEST(SessionComparison, ComparesOnlyLikeWithLike) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;  // to the second run
    const char* gpu;
    const char* cpu;
  };
  const Case cases[] = {
      {"alike", [](json&) {}, "GPU: M1000 vs M1000, +0.0% (+0.0% to +0.0%), within noise; judged from these two runs alone",
       "CPU: M1000 vs M1000, +0.0% (+0.0% to +0.0%), within noise; judged from these two runs alone"},
      {"one worker", [](json& b) { b["settings"]["workers"] = 1; }, "GPU: M1000 vs M1000, +0.0%",
       "CPU: not compared: 12 workers against 1"},
      // The threading changes how the graphics device is made.
      {"single-threaded", [](json& b) { b["settings"]["singleThreaded"] = true; },
       "GPU: not compared: multi-threaded against single-threaded",
       "CPU: not compared: multi-threaded against single-threaded"},
      {"other adapter", [](json& b) { b["adapter"]["name"] = "B"; }, "GPU: not compared: A against B",
       "CPU: M1000 vs M1000"},
      {"other driver", [](json& b) { b["adapter"]["driver"]["version"] = "2"; },
       "GPU: not compared: driver d 1 against d 2", "CPU: M1000 vs M1000"},
      {"no adapter", [](json& b) { b["adapter"] = nullptr; }, "GPU: not compared: A against no adapter",
       "CPU: M1000 vs M1000"},
      {"no score", [](json& b) { b["gpu"]["score"] = nullptr; }, "GPU: M1000 vs N/A, no comparison (a run has no score)",
       "CPU: M1000 vs M1000"},
      {"busy in one stage",
       [](json& b) {
         b["conditions"] = {{"gpu", {{"otherCpuShare", 0.82}}}, {"cpu", {{"otherCpuShare", 0.05}}}, {"throttleEvents", 0}};
       },
       "GPU: M1000 vs M1000, +0.0% (+0.0% to +0.0%), not judged: the machine was busy during run 2 (82% used by other "
       "programs)",
       "CPU: M1000 vs M1000, +0.0% (+0.0% to +0.0%), within noise"},
      {"throttled",
       [](json& b) {
         b["conditions"] = {{"gpu", {{"otherCpuShare", nullptr}}}, {"cpu", {{"otherCpuShare", nullptr}}}, {"throttleEvents", 3}};
       },
       "GPU: M1000 vs M1000, +0.0% (+0.0% to +0.0%), not judged: the processor was throttled for heat during run 2 (3 "
       "times)",
       "CPU: M1000 vs M1000, +0.0% (+0.0% to +0.0%), not judged: the processor was throttled for heat during run 2"},
      {"too few slices",
       [](json& b) {
         for (size_t i = 4; i < 50; ++i) b["gpu"]["slicesMs"][i] = 0;
       },
       "GPU: M1000 vs M1000, +0.0%, not judged: too few slices for an interval", "CPU: M1000 vs M1000, +0.0% ("},
      {"warned", [](json& b) { b["warnings"] = {"Other programs used 45% of the processor."}; },
       "GPU: M1000 vs M1000, +0.0% (+0.0% to +0.0%), within noise; judged from these two runs alone; run 2 carries "
       "warnings",
       "CPU: M1000 vs M1000, +0.0% (+0.0% to +0.0%), within noise; judged from these two runs alone; run 2 carries "
       "warnings"},
  };
  for (const Case& c : cases) {
    json b = RunOf(80);
    c.change(b);
    const auto lines =
        ComparisonLines(RunDocument::FromJson(RunOf(80)), "run 1", RunDocument::FromJson(b), "run 2");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(c.gpu, 0), 0u) << c.name << ": " << lines[0];
    EXPECT_EQ(lines[1].rfind(c.cpu, 0), 0u) << c.name << ": " << lines[1];
    if (std::string(c.gpu).find("not compared") != std::string::npos) {
      EXPECT_EQ(lines[0].find('%'), std::string::npos) << "no verdict: " << lines[0];
    }
  }
  // A real difference, said with both runs' warnings.
  json a = RunOf(80), b = RunOf(100);
  a["warnings"] = b["warnings"] = {"w"};
  const auto lines = ComparisonLines(RunDocument::FromJson(a), "run 1", RunDocument::FromJson(b), "this run");
  EXPECT_EQ(lines[0],
            "GPU: M1000 vs M800, \u221220.0% (\u221220.0% to \u221220.0%), slower; judged from these two runs alone; "
            "both runs carry warnings");
}

// Runs drawn twice from one process whose slices follow one another (0.8)
// and whose twelve workers move together: a verdict is one a second run
// would confirm, and a 15% lower score still fails a 5% gate.
TEST(SessionComparison, AVerdictARepetitionWouldConfirm) {
  std::mt19937_64 rng(2026);
  const Process p;
  int differences = 0;
  for (int i = 0; i < 20; ++i) {
    const Comparison c = CompareDocuments(DrawnRun(p, 1.0, rng), 1, "run 1", DrawnRun(p, 1.0, rng), 2, "run 2", 5.0);
    for (const StageComparison& s : c.stages) {
      ASSERT_TRUE(s.Judged()) << c.lines[1] << "\n" << c.lines[2];
      differences += s.verdict != Verdict::kWithinNoise ? 1 : 0;
    }
    EXPECT_NE(c.gate.outcome, Outcome::kSlower) << c.gate.message;
  }
  EXPECT_LE(differences, 2) << "of 40 stage comparisons";
  int caught = 0;
  for (int i = 0; i < 10; ++i) {
    const Comparison c =
        CompareDocuments(DrawnRun(p, 1.0, rng), 1, "run 1", DrawnRun(p, 1.0 / 0.85, rng), 2, "run 2", 5.0);
    caught += c.gate.outcome == Outcome::kSlower ? 1 : 0;
  }
  EXPECT_GE(caught, 8) << "of 10 pairs";
}

TEST(SessionTexts, ScoresAndKeptRuns) {
  EXPECT_EQ(ScoreText(std::nullopt, false), "N/A");
  EXPECT_EQ(ScoreText(581.9, false), "M581");
  EXPECT_EQ(ScoreText(581.9, true), "S581");
  HistoryEntry e;
  e.id = 2;
  e.time = "2026-12-15T12:44:47Z";
  e.gpuScore = 418.2;
  e.cpuScore = 14442;
  e.workers = 12;
  e.adapter = "llvmpipe";
  // In the desktop's zone, as the window shows times.
  const std::string when = platform::LocalTimeText(e.time);
  ASSERT_EQ(when.size(), 16u);
  EXPECT_EQ(KeptRunLabel(e), "run 2, " + when + ", GPU M418, CPU M14442");
  e.stopped = true;
  e.singleThreaded = true;
  e.gpuScore.reset();
  EXPECT_EQ(KeptRunLabel(e), "run 2, " + when + ", GPU N/A, CPU S14442 (stopped)");
}

}  // namespace

namespace {

// A run as the stages note it: slices spread around `ms` with a few far
// outliers, the last `unrun` slices of each series never run.
json RecordedRun(bool singleThreaded, uint32_t ms, int unrun, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> spread(static_cast<double>(ms), ms * 0.08);
  auto series = [&] {
    TimingSeries t{};
    for (int i = 0; i < kSlicesPerSeries - unrun; ++i) {
      t[static_cast<size_t>(i)] = static_cast<uint32_t>(std::max(1.0, spread(rng)));
      if (rng() % 17 == 0) t[static_cast<size_t>(i)] *= 4;
    }
    return t;
  };
  RunRecord record = RunRecord::Begin({.singleThreaded = singleThreaded});
  const TimingSeries gpu = series();
  record.Take(StageStarted{Stage::kGpu, 0, 1});
  for (int i = 0; i < kSlicesPerSeries; ++i) record.Take(SliceTimed{Stage::kGpu, 0, i, gpu[static_cast<size_t>(i)]});
  record.Take(ScoreMade{Stage::kGpu, GpuScore(gpu), u"M1", BasisOf(std::vector<TimingSeries>{gpu})});
  const int workers = singleThreaded ? 1 : 12;
  std::vector<TimingSeries> cpu;
  for (int w = 0; w < workers; ++w) cpu.push_back(series());
  record.Take(StageStarted{Stage::kCpu, -1, workers});
  for (int w = 0; w < workers; ++w) {
    for (int i = 0; i < kSlicesPerSeries; ++i) {
      record.Take(SliceTimed{Stage::kCpu, w, i, cpu[static_cast<size_t>(w)][static_cast<size_t>(i)]});
    }
  }
  record.Take(ScoreMade{Stage::kCpu, CpuScore(cpu), u"M1", BasisOf(cpu)});
  record.Finish();
  return ResultsDocument(record);
}

// Every figure the program writes is one its own check and the judge
// written apart in Python find the slices give, whatever the slices.
TEST(DerivedFigures, WhatARunWritesIsWhatItsSlicesGive) {
  std::string files;
  int n = 0;
  for (const bool single : {false, true}) {
    for (const int unrun : {0, 31, 46, 50}) {
      for (const uint32_t ms : {3u, 250u, 14000u}) {
        SCOPED_TRACE(std::to_string(ms) + " ms, " + std::to_string(unrun) + " not run" + (single ? ", single" : ""));
        const json doc = RecordedRun(single, ms, unrun, static_cast<uint64_t>(++n));
        EXPECT_EQ(DerivedFigureFault(doc), "");
        const std::string path = ::testing::TempDir() + "derived-" + std::to_string(n) + ".json";
        std::ofstream(path) << doc.dump(2);
        files += " " + path;
      }
    }
  }
  const std::string judge = std::string("/usr/bin/python3 ") + TARNWELL_SOURCE_DIR +
                            "/tests/validate_results.py --arithmetic " + TARNWELL_SOURCE_DIR +
                            "/docs/results.schema.json" + files;
  EXPECT_EQ(std::system(judge.c_str()), 0) << "the Python judge refused what a run wrote";
}

}  // namespace
