#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "tests/support/fake_window.h"
#include "measure/score_interval.h"
#include "measure/timing_series.h"
#include "res/resource.h"

namespace {

struct Entries {
  uint32_t value;
  int count;
};

TimingSeries Make(std::vector<Entries> groups, int offset = 0) {
  TimingSeries s{};
  int i = offset;
  for (const auto& g : groups) {
    for (int k = 0; k < g.count; ++k) s[static_cast<size_t>(i++ % kSlicesPerSeries)] = g.value;
  }
  return s;
}

struct MeanCase {
  const char* name;
  TimingSeries series;
  double expected;
};

TEST(RobustMean, Cases) {
  TimingSeries spreadZeros{};
  spreadZeros[3] = 10;
  spreadZeros[41] = 20;
  TimingSeries wrapping{};  // the sum wraps modulo 2^32, as in the reference arithmetic
  wrapping[0] = 0xFFFFFFFFu;
  wrapping[1] = 2;
  const MeanCase cases[] = {
      {"outlier 100 among 20s", Make({{20, 49}, {100, 1}}), 20.0},
      {"outlier 17 among 16s", Make({{16, 49}, {17, 1}}), 16.0},
      {"10 and 20 only", Make({{10, 1}, {20, 1}}), 15.0},
      {"10 and 20 anywhere", spreadZeros, 15.0},
      {"exactly at the limit is rejected", Make({{10, 9}, {100, 1}}), 10.0},
      {"just inside the limit", Make({{10, 8}, {100, 1}}), 20.0},
      {"fewer than ten: plain mean", Make({{3, 2}, {9, 1}}), 5.0},
      {"large entries are unsigned", Make({{0x80000000u, 1}, {0x80000002u, 1}}), 1.0},
      {"wrapping sum", wrapping, 0.5},
      // Sound answers where the reference arithmetic divides 0 by 0.
      {"single entry", Make({{42, 1}}, 17), 42.0},
      {"fifty equal entries", Make({{16, 50}}), 16.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RobustMean(c.series), c.expected) << c.name;
  }
}

TEST(RobustMean, EmptySeriesHasNoMean) {
  EXPECT_TRUE(std::isnan(RobustMean(TimingSeries{})));
}

TEST(Scores, Formulas) {
  EXPECT_EQ(GpuScore(Make({{16, 50}})), 625000.0);
  EXPECT_NEAR(GpuScore(Make({{10, 1}, {20, 1}})), 666666.67, 0.01);
  const std::vector<TimingSeries> twelve(12, Make({{250, 50}}));
  EXPECT_EQ(CpuScore(twelve), 48000.0);
  const std::vector<TimingSeries> one(1, Make({{250, 50}}));
  EXPECT_EQ(CpuScore(one), 4000.0);
}

TEST(Scores, CpuScoreOfMeans15Point6) {
  // 15, 15, 16, 16, 16: all within the limit, mean 15.6.
  const TimingSeries s = Make({{15, 2}, {16, 3}});
  ASSERT_DOUBLE_EQ(RobustMean(s), 15.6);
  const std::vector<TimingSeries> twelve(12, s);
  EXPECT_NEAR(CpuScore(twelve), 769230.77, 0.01);
  FakeWindow w;
  ShowScore(w, IDC_CPU_SCORE, CpuScore(twelve), BasisOf(twelve));
  EXPECT_EQ(w.Text(IDC_CPU_SCORE), "M769230");
  // The note carries the number, its text and the basis, mean included.
  const auto scores = w.NotesOf<ScoreMade>();
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].stage, Stage::kCpu);
  EXPECT_EQ(scores[0].score, CpuScore(twelve));
  EXPECT_EQ(scores[0].text, u"M769230");
  EXPECT_EQ(scores[0].basis.series, twelve);
  EXPECT_EQ(scores[0].basis.robustMeans, std::vector<double>(12, RobustMean(s)));
  EXPECT_EQ(scores[0].basis.robustMean, MeanOfRobustMeans(twelve));
  EXPECT_EQ(scores[0].basis.kept.size(), 12u);
}

TEST(Scores, ShownTruncatedWithTheBoxLetter) {
  struct Case {
    double mean;
    int check;
    const char* text;
  };
  const Case cases[] = {
      {16, 0, "M625000"}, {16, 1, "S625000"}, {31, 0, "M322580"}, {47, 0, "M212765"},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    w.check = c.check;
    ShowScore(w, IDC_GPU_SCORE, GpuScore(Make({{static_cast<uint32_t>(c.mean), 50}})));
    EXPECT_EQ(w.Text(IDC_GPU_SCORE), c.text);
    EXPECT_EQ(w.log.back(), "update 1004");
  }
  FakeWindow w;
  ShowScore(w, IDC_GPU_SCORE, GpuScore(Make({{10, 1}, {20, 1}})));
  EXPECT_EQ(w.Text(IDC_GPU_SCORE), "M666666");
}

TEST(Scores, NoMeanShowsNotAvailable) {
  FakeWindow w;
  ShowScore(w, IDC_GPU_SCORE, GpuScore(TimingSeries{}));
  EXPECT_EQ(w.Text(IDC_GPU_SCORE), "N/A");
  // One worker without samples spoils the CPU score too.
  std::vector<TimingSeries> workers(12, Make({{250, 50}}));
  workers[5] = TimingSeries{};
  ShowScore(w, IDC_CPU_SCORE, CpuScore(workers));
  EXPECT_EQ(w.Text(IDC_CPU_SCORE), "N/A");
}

}  // namespace

// The interval worked out here from its definition: each resample draws as
// many kept slices as there are, with replacement, from a 64-bit Mersenne
// Twister seeded as the program seeds it (index: next number modulo the
// count); the score formula on the mean (CPU: of the workers' resampled
// means); the 2.5th and 97.5th percentiles of 10,000 such scores.
ScoreInterval ExpectedInterval(const std::vector<std::vector<uint32_t>>& kept, bool gpu) {
  std::mt19937_64 rng(0x7A2E11);
  std::vector<double> scores;
  for (int b = 0; b < 10000; ++b) {
    double total = 0.0;
    for (const auto& values : kept) {
      uint64_t sum = 0;
      for (size_t d = 0; d < values.size(); ++d) sum += values[rng() % values.size()];
      total = static_cast<double>(sum) / static_cast<double>(values.size()) + total;
    }
    const double mean = total / static_cast<double>(kept.size());
    scores.push_back(gpu ? 10000.0 / (mean / 1000.0)
                         : static_cast<double>(static_cast<int32_t>(kept.size()) * 1000) / (mean / 1000.0));
  }
  std::sort(scores.begin(), scores.end());
  return {scores[250], scores[9749]};
}

TEST(ScoreIntervals, AgainstTheirDefinition) {
  auto series = [](const std::function<uint32_t(int)>& ms) {
    TimingSeries s{};
    for (int i = 0; i < kSlicesPerSeries; ++i) s[static_cast<size_t>(i)] = ms(i);
    return s;
  };
  struct Case {
    const char* name;
    std::vector<TimingSeries> series;
    bool gpu;
  };
  const Case cases[] = {
      {"constant", {series([](int) { return 20u; })}, true},
      {"tight", {series([](int i) { return 400u + static_cast<uint32_t>(i % 3); })}, true},
      {"noisy", {series([](int i) { return 300u + static_cast<uint32_t>((i * 37) % 120); })}, true},
      {"with rejects", {series([](int i) { return i == 7 || i == 30 ? 900u : 20u + static_cast<uint32_t>(i % 2); })},
       true},
      {"one worker", {series([](int i) { return 15u + static_cast<uint32_t>(i % 4); })}, false},
      {"twelve workers", std::vector<TimingSeries>(12, series([](int i) { return 14u + static_cast<uint32_t>(i % 5); })),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScoreBasis basis = BasisOf(c.series);
    std::vector<std::vector<uint32_t>> kept;
    for (size_t w = 0; w < c.series.size(); ++w) {
      kept.emplace_back();
      for (size_t i = 0; i < kSlicesPerSeries; ++i) {
        if (basis.kept[w][i]) kept.back().push_back(c.series[w][i]);
      }
    }
    const auto interval = c.gpu ? GpuScoreInterval(basis) : CpuScoreInterval(basis);
    ASSERT_TRUE(interval.has_value());
    const ScoreInterval expected = ExpectedInterval(kept, c.gpu);
    EXPECT_EQ(interval->low, expected.low);
    EXPECT_EQ(interval->high, expected.high);
    const double score = c.gpu ? GpuScore(c.series[0]) : CpuScore(c.series);
    EXPECT_LE(interval->low, score);
    EXPECT_GE(interval->high, score);
    const auto again = c.gpu ? GpuScoreInterval(basis) : CpuScoreInterval(basis);
    EXPECT_EQ(again->low, interval->low);
    EXPECT_EQ(again->high, interval->high);
    if (std::string(c.name) == "constant") {
      EXPECT_EQ(interval->low, interval->high);
    }
    if (std::string(c.name) == "noisy") {
      EXPECT_GT(interval->high - interval->low, 0.01 * score);
    }
  }
  // Too few kept slices: no interval, rather than one made up.
  TimingSeries few{};
  few[0] = 20;
  few[1] = 21;
  few[2] = 22;
  EXPECT_FALSE(GpuScoreInterval(BasisOf({&few, 1})).has_value());
  std::vector<TimingSeries> workers(2, series([](int) { return 30u; }));
  workers[1] = few;
  EXPECT_FALSE(CpuScoreInterval(BasisOf(workers)).has_value());
}
