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
#include "record/metrics_text.h"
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

// `runs` copies of `doc`, as a set named `name`.
ComparedSide SetOf(const json& doc, int runs, const std::string& name) {
  ComparedSide side;
  side.name = name;
  for (int i = 0; i < runs; ++i) {
    side.runs.push_back(RunDocument::FromJson(doc));
    side.runNames.push_back(name + "'s run " + std::to_string(i + 1));
  }
  return side;
}

TEST(SessionComparison, ComparesOnlyLikeWithLike) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;  // to the second set's runs
    const char* gpu;                    // how the line starts
    const char* cpu;
    const char* gpuHolds = "";          // and what it holds
  };
  // Side "new" (the one judged) first, then "old".
  const Case cases[] = {
      {"alike", [](json&) {}, "GPU: new M1000 vs old M1000 (3 runs vs 3), +0.0% (\u22120.5% to +0.5%), within noise; run-to-run spread 0.0% in new, 0.0% in old",
       "CPU: new M1000 vs old M1000 (3 runs vs 3), +0.0% (\u22120.5% to +0.5%), within noise"},
      {"one worker", [](json& b) { b["settings"]["workers"] = 1; }, "GPU: new M1000 vs old M1000 (3 runs vs 3), +0.0%",
       "CPU: not compared (3 runs vs 3): 1 worker in new against 12 workers in old"},
      // The threading changes how the graphics device is made.
      {"single-threaded", [](json& b) { b["settings"]["singleThreaded"] = true; },
       "GPU: not compared (3 runs vs 3): single-threaded in new against multi-threaded in old",
       "CPU: not compared (3 runs vs 3): single-threaded in new against multi-threaded in old"},
      {"other adapter", [](json& b) { b["adapter"]["name"] = "B"; },
       "GPU: not compared (3 runs vs 3): B in new against A in old", "CPU: new M1000 vs old M1000"},
      {"other driver", [](json& b) { b["adapter"]["driver"]["version"] = "2"; },
       "GPU: not compared (3 runs vs 3): driver d 2 in new against driver d 1 in old", "CPU: new M1000 vs old M1000"},
      {"no adapter", [](json& b) { b["adapter"] = nullptr; },
       "GPU: not compared (3 runs vs 3): no adapter in new against A in old", "CPU: new M1000 vs old M1000"},
      {"no score", [](json& b) { b["gpu"]["score"] = nullptr; },
       "GPU: new N/A vs old M1000 (3 runs vs 3), no comparison (a run has no score)", "CPU: new M1000 vs old M1000"},
      // Busy is what our own threads waited; other programs' share alone
      // does not spoil a run whose wait was read.
      {"busy in one stage",
       [](json& b) {
         b["conditions"] = {{"gpu", {{"otherCpuShare", 0.05}, {"ownWaitShare", 0.48}}},
                            {"cpu", {{"otherCpuShare", 0.75}, {"ownWaitShare", 0.01}}},
                            {"throttleEvents", 0}};
       },
       "GPU: new M1000 vs old M1000 (3 runs vs 3), +0.0% (\u22120.5% to +0.5%), not judged: the machine was busy "
       "during new's run 1 (its threads waited for a processor 48% of their time)",
       "CPU: new M1000 vs old M1000 (3 runs vs 3), +0.0% (\u22120.5% to +0.5%), within noise"},
      {"busy, written before the wait was",
       [](json& b) {
         b["conditions"] = {{"gpu", {{"otherCpuShare", 0.82}}}, {"cpu", {{"otherCpuShare", 0.05}}}, {"throttleEvents", 0}};
       },
       "GPU: new M1000 vs old M1000 (3 runs vs 3), +0.0% (\u22120.5% to +0.5%), not judged: the machine was busy "
       "during new's run 1 (82% used by other programs)",
       "CPU: new M1000 vs old M1000 (3 runs vs 3), +0.0% (\u22120.5% to +0.5%), within noise"},
      {"throttled",
       [](json& b) {
         b["conditions"] = {{"gpu", {{"otherCpuShare", nullptr}}}, {"cpu", {{"otherCpuShare", nullptr}}}, {"throttleEvents", 3}};
       },
       "GPU: new M1000 vs old M1000 (3 runs vs 3), +0.0% (\u22120.5% to +0.5%), not judged: the processor was "
       "throttled for heat during new's run 1 (3 times)",
       "CPU: new M1000 vs old M1000 (3 runs vs 3), +0.0% (\u22120.5% to +0.5%), not judged: the processor was "
       "throttled"},
      // Stopped after 24 slices: fewer than half, too thin to judge.
      {"too few slices",
       [](json& b) {
         for (size_t i = 24; i < 50; ++i) b["gpu"]["slicesMs"][i] = 0;
       },
       "GPU: new M1000 vs old M1000 (3 runs vs 3), +0.0% (",
       "CPU: new M1000 vs old M1000 (3 runs vs 3), +0.0% (\u22120.5% to +0.5%), within noise",
       "not judged: new's run 1 kept 24 of its 50 slices"},
      // A run stopped in its CPU stage says so beside its score.
      {"stopped", [](json& b) { b["stopped"] = true; }, "GPU: new M1000 vs old M1000 (3 runs vs 3)",
       "CPU: new M1000 (stopped) vs old M1000 (3 runs vs 3)"},
      {"warned", [](json& b) { b["warnings"] = {"Other programs used 45% of the processor."}; },
       "GPU: new M1000 vs old M1000 (3 runs vs 3), +0.0% (\u22120.5% to +0.5%), within noise; run-to-run spread 0.0% "
       "in new, 0.0% in old; new carries warnings",
       "CPU: new M1000 vs old M1000 (3 runs vs 3), +0.0% (\u22120.5% to +0.5%), within noise; run-to-run spread 0.0% "
       "in new, 0.0% in old; new carries warnings"},
  };
  for (const Case& c : cases) {
    json b = RunOf(80);
    c.change(b);
    const auto lines = ComparisonLines(SetOf(RunOf(80), 3, "old"), SetOf(b, 3, "new"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(c.gpu, 0), 0u) << c.name << ": " << lines[0];
    EXPECT_EQ(lines[1].rfind(c.cpu, 0), 0u) << c.name << ": " << lines[1];
    EXPECT_NE(lines[0].find(c.gpuHolds), std::string::npos) << c.name << ": " << lines[0];
    if (std::string(c.gpu).find("not compared") != std::string::npos) {
      EXPECT_EQ(lines[0].find('%'), std::string::npos) << "no verdict: " << lines[0];
    }
  }
  // A real difference, said with both sides' warnings.
  json a = RunOf(80), b = RunOf(100);
  a["warnings"] = b["warnings"] = {"w"};
  const auto lines = ComparisonLines(SetOf(a, 2, "old"), SetOf(b, 2, "new"));
  EXPECT_EQ(lines[0].rfind("GPU: new M800 vs old M1000 (2 runs vs 2), \u221220.0% (\u221220.5% to \u221219.5%), "
                           "slower; run-to-run spread 0.0% in new, 0.0% in old; both sides carry warnings", 0), 0u)
      << lines[0];
}

// One run a side says nothing of how much runs differ: never judged,
// whatever the two scores, and the gate cannot pass it.
TEST(SessionComparison, OneRunEachIsNeverJudged) {
  for (uint32_t ms : {80u, 100u, 160u}) {
    const Comparison c = CompareSides(ComparedSide::One(RunDocument::FromJson(RunOf(80)), "run 1", 1),
                                      ComparedSide::One(RunDocument::FromJson(RunOf(ms)), "run 2", 2), 5.0);
    for (const StageComparison& s : c.stages) {
      EXPECT_TRUE(s.Compared());
      EXPECT_FALSE(s.Judged());
      EXPECT_TRUE(s.oneRunEach);
      EXPECT_FALSE(s.interval.has_value());
    }
    EXPECT_EQ(c.gate.outcome, Outcome::kNotCompared) << c.gate.message;
    EXPECT_NE(c.lines[1].find("(1 run vs 1)"), std::string::npos) << c.lines[1];
    EXPECT_NE(c.lines[1].find(std::string("not judged: ") + kOneRunEach), std::string::npos) << c.lines[1];
    EXPECT_EQ(c.document["stages"]["gpu"]["runsA"], 1);
    EXPECT_EQ(c.document["stages"]["gpu"]["reason"], kOneRunEach);
  }
}

// Sets of three drawn from one process whose runs move 3% from one to the
// next, slices following one another (0.8) and twelve workers moving
// together: sets are seldom called different, a 15% slower set fails a 5%
// gate, and one new run is judged against a set.
TEST(SessionComparison, AVerdictARepetitionWouldConfirm) {
  std::mt19937_64 rng(2026);
  const Process p;
  auto set = [&](double slower, int runs, const std::string& name) {
    ComparedSide side;
    side.name = name;
    for (int i = 0; i < runs; ++i) {
      side.runs.push_back(DrawnRun(p, slower, rng, 0.03));
      side.runNames.push_back(name + " " + std::to_string(i + 1));
    }
    return side;
  };
  int differences = 0, alarms = 0;
  for (int i = 0; i < 100; ++i) {
    const Comparison c = CompareSides(set(1.0, 3, "A"), set(1.0, 3, "B"), 5.0);
    for (const StageComparison& s : c.stages) {
      ASSERT_TRUE(s.Judged()) << c.lines[1] << "\n" << c.lines[2];
      differences += s.verdict != Verdict::kWithinNoise ? 1 : 0;
    }
    alarms += c.gate.outcome == Outcome::kSlower ? 1 : 0;
  }
  // About 2.7% and 1% are expected (bench/verdict_simulation).
  EXPECT_LE(differences, 10) << "of 200 stage comparisons";
  EXPECT_LE(alarms, 4) << "of 100 pairs";
  int caught = 0, caughtOne = 0;
  for (int i = 0; i < 10; ++i) {
    caught += CompareSides(set(1.0, 3, "A"), set(1.0 / 0.85, 3, "B"), 5.0).gate.outcome == Outcome::kSlower ? 1 : 0;
    caughtOne += CompareSides(set(1.0, 5, "A"), set(1.0 / 0.85, 1, "B"), 5.0).gate.outcome == Outcome::kSlower ? 1 : 0;
  }
  EXPECT_GE(caught, 8) << "of 10 pairs of sets of 3";
  EXPECT_GE(caughtOne, 7) << "of 10 single runs against a set of 5";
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

// What the history lists and the metrics say of a document is what the
// document holds: its stop, its interval's two ends, its driver.
TEST(DocumentReaders, ListAndMeasureWhatTheDocumentHolds) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "whole");
    const nlohmann::ordered_json doc = {
        {"time", "2026-12-18T09:03:20Z"},
        {"adapter", {{"name", "Scripted GPU"}, {"driver", {{"name", "Scripted driver"}, {"version", "1.2.3"}}}}},
        {"settings", {{"singleThreaded", false}, {"workers", 12}}},
        {"gpu", {{"score", 500.0}, {"interval95", {480.0, 520.0}}}},
        {"cpu", {{"score", 2000.0}}},
        {"stopped", stopped}};
    const HistoryEntry listed = ListedColumnsOf(doc);
    EXPECT_EQ(listed.stopped, stopped);
    EXPECT_EQ(listed.driver, "Scripted driver 1.2.3");
    EXPECT_EQ(listed.gpuScore, 500.0);
    EXPECT_EQ(listed.cpuScore, 2000.0);
    const std::string metrics = MetricsText(doc, "box");
    const std::string labels = "{stage=\"gpu\",mode=\"M\",adapter=\"Scripted GPU\",driver=\"Scripted driver 1.2.3\","
                               "host=\"box\"}";
    for (const std::string& line : {"tarnwell_score" + labels + " 500.0\n",
                                    "tarnwell_score_interval_low" + labels + " 480.0\n",
                                    "tarnwell_score_interval_high" + labels + " 520.0\n",
                                    std::string("tarnwell_run_stopped{mode=\"M\",adapter=\"Scripted GPU\",driver="
                                                "\"Scripted driver 1.2.3\",host=\"box\"} ") +
                                        (stopped ? "1.0\n" : "0.0\n")}) {
      EXPECT_NE(metrics.find(line), std::string::npos) << line << "in\n" << metrics;
    }
  }
}

}  // namespace
