// The run session's texts: comparison lines that compare like with like,
// and kept runs as lists show them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "record/run_session.h"

namespace {

using json = nlohmann::ordered_json;

// A run whose every kept slice takes `ms`, on GPU "A" with driver 1.
json RunOf(uint32_t ms) {
  const json series = {{"slicesMs", std::vector<uint32_t>(50, ms)}, {"kept", std::vector<bool>(50, true)}};
  return {{"time", "2026-12-15T10:00:00Z"},
          {"adapter", {{"name", "A"}, {"driver", {{"name", "d"}, {"version", "1"}}}}},
          {"settings", {{"singleThreaded", false}, {"workers", 12}}},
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
      {"alike", [](json&) {}, "GPU: M1000 vs M1000, +0.0% (within noise, p = 1.000)",
       "CPU: M1000 vs M1000, +0.0% (within noise, p = 1.000)"},
      {"one worker", [](json& b) { b["settings"]["workers"] = 1; }, "GPU: M1000 vs M1000, +0.0%",
       "CPU: not compared: 12 workers against 1"},
      {"single-threaded", [](json& b) { b["settings"]["singleThreaded"] = true; }, "GPU: M1000 vs S1000, +0.0%",
       "CPU: not compared: multi-threaded against single-threaded"},
      {"other adapter", [](json& b) { b["adapter"]["name"] = "B"; }, "GPU: not compared: A against B",
       "CPU: M1000 vs M1000"},
      {"other driver", [](json& b) { b["adapter"]["driver"]["version"] = "2"; },
       "GPU: not compared: driver d 1 against d 2", "CPU: M1000 vs M1000"},
      {"no adapter", [](json& b) { b["adapter"] = nullptr; }, "GPU: not compared: A against no adapter",
       "CPU: M1000 vs M1000"},
      {"no score", [](json& b) { b["gpu"]["score"] = nullptr; }, "GPU: M1000 vs N/A, no comparison (a run has no score)",
       "CPU: M1000 vs M1000"},
      {"warned", [](json& b) { b["warnings"] = {"Other programs used 45% of the processor."}; },
       "GPU: M1000 vs M1000, +0.0% (within noise, p = 1.000); run 2 carries warnings",
       "CPU: M1000 vs M1000, +0.0% (within noise, p = 1.000); run 2 carries warnings"},
  };
  for (const Case& c : cases) {
    json b = RunOf(80);
    c.change(b);
    const auto lines = ComparisonLines(RunOf(80), "run 1", b, "run 2");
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
  const auto lines = ComparisonLines(a, "run 1", b, "this run");
  EXPECT_EQ(lines[0], "GPU: M1000 vs M800, -20.0% (real difference, p < 0.001); both runs carry warnings");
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
  EXPECT_EQ(KeptRunLabel(e), "run 2, 2026-12-15 12:44, GPU M418, CPU M14442");
  e.stopped = true;
  e.singleThreaded = true;
  e.gpuScore.reset();
  EXPECT_EQ(KeptRunLabel(e), "run 2, 2026-12-15 12:44, GPU N/A, CPU S14442 (stopped)");
}

}  // namespace
