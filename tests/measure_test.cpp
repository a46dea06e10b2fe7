#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "tests/support/autocorrelated.h"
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

// The interval of documents before version 4, worked out here from its
// definition: each resample draws as many kept slices as there are, with replacement, from a 64-bit Mersenne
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

TEST(ScoreIntervals, SliceBySliceAgainstTheirDefinition) {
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
    const auto interval = c.gpu ? IndependentGpuScoreInterval(basis) : IndependentCpuScoreInterval(basis);
    ASSERT_TRUE(interval.has_value());
    const ScoreInterval expected = ExpectedInterval(kept, c.gpu);
    EXPECT_EQ(interval->low, expected.low);
    EXPECT_EQ(interval->high, expected.high);
    const double score = c.gpu ? GpuScore(c.series[0]) : CpuScore(c.series);
    EXPECT_LE(interval->low, score);
    EXPECT_GE(interval->high, score);
    const auto again = c.gpu ? IndependentGpuScoreInterval(basis) : IndependentCpuScoreInterval(basis);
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
  EXPECT_FALSE(IndependentGpuScoreInterval(BasisOf({&few, 1})).has_value());
  EXPECT_FALSE(GpuScoreInterval(BasisOf({&few, 1})).has_value());
  std::vector<TimingSeries> workers(2, series([](int) { return 30u; }));
  workers[1] = few;
  EXPECT_FALSE(IndependentCpuScoreInterval(BasisOf(workers)).has_value());
  EXPECT_FALSE(CpuScoreInterval(BasisOf(workers)).has_value());
}

namespace {

TimingSeries SeriesOf(const std::function<uint32_t(int)>& ms, int timed = kSlicesPerSeries) {
  TimingSeries s{};
  for (int i = 0; i < timed; ++i) s[static_cast<size_t>(i)] = ms(i);
  return s;
}

double Width(const std::optional<ScoreInterval>& i) { return i ? i->high - i->low : std::nan(""); }

}  // namespace

// Blocks are as long as the slices hang together, and never leave fewer
// than two in a resample.
TEST(ScoreIntervals, BlocksAsLongAsTheSlicesHangTogether) {
  struct Case {
    const char* name;
    std::vector<TimingSeries> series;
    BlockPlan plan;
  };
  const TimingSeries ramp = SeriesOf([](int i) { return 400u + static_cast<uint32_t>(i); });
  const Case cases[] = {
      {"constant", {SeriesOf([](int) { return 20u; })}, {50, 1, 49}},
      {"alternating", {SeriesOf([](int i) { return i % 2 ? 420u : 400u; })}, {50, 1, 49}},
      {"a slow drift", {ramp}, {50, 25, 1}},
      {"a drift stopped after 20 slices", {SeriesOf([](int i) { return 400u + static_cast<uint32_t>(i); }, 20)},
       {20, 10, 1}},
      {"twelve workers drifting together", std::vector<TimingSeries>(12, ramp), {50, 25, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BlockPlan plan = PlanOf(BasisOf(c.series));
    EXPECT_EQ(plan.positions, c.plan.positions);
    EXPECT_EQ(plan.blockSlices, c.plan.blockSlices);
    EXPECT_EQ(plan.degreesOfFreedom, c.plan.degreesOfFreedom);
  }
}

// The interval worked out here from its definition: blocks of the plan's
// length, starting at the generator's next number modulo the positions and
// wrapping round, strung until a resample holds as many positions as the
// series; every worker's kept slices at those positions; the score formula
// on the mean of the workers' means; the 251st and 9750th of 10,000 scores,
// widened by t/z in the logarithm about the score.
ScoreInterval ExpectedBlockInterval(const ScoreBasis& basis, double score, bool gpu) {
  const BlockPlan plan = PlanOf(basis);
  const auto positions = static_cast<uint64_t>(plan.positions);
  std::mt19937_64 rng(0x7A2E11);
  std::vector<double> scores;
  for (int r = 0; r < 10000; ++r) {
    std::vector<uint64_t> drawn;
    while (drawn.size() < positions) {
      const uint64_t start = rng() % positions;
      for (uint64_t j = 0; j < static_cast<uint64_t>(plan.blockSlices) && drawn.size() < positions; ++j) {
        drawn.push_back((start + j) % positions);
      }
    }
    double total = 0.0;
    for (size_t w = 0; w < basis.series.size(); ++w) {
      uint64_t sum = 0, count = 0;
      for (uint64_t k : drawn) {
        if (!basis.kept[w][k] || basis.series[w][k] == 0) continue;
        sum += basis.series[w][k];
        ++count;
      }
      total = (count ? static_cast<double>(sum) / static_cast<double>(count) : basis.robustMeans[w]) + total;
    }
    const double mean = total / static_cast<double>(basis.series.size());
    const auto workers = static_cast<int32_t>(basis.series.size());
    scores.push_back(gpu ? 10000.0 / (mean / 1000.0) : static_cast<double>(workers * 1000) / (mean / 1000.0));
  }
  std::sort(scores.begin(), scores.end());
  const double k = StudentT975(plan.degreesOfFreedom) / 1.959963984540054;
  return {score * std::pow(scores[250] / score, k), score * std::pow(scores[9749] / score, k)};
}

TEST(ScoreIntervals, InBlocksAgainstTheirDefinition) {
  std::mt19937_64 rng(3);
  struct Case {
    const char* name;
    std::vector<TimingSeries> series;
    bool gpu;
  };
  std::vector<TimingSeries> stopped = Draw({.rho = 0.5}, 12, rng);
  for (auto& s : stopped) std::fill(s.begin() + 31, s.end(), 0u);
  const Case cases[] = {
      {"a correlated GPU stage", Draw({.rho = 0.8}, 1, rng), true},
      {"with rejects",
       {SeriesOf([](int i) { return i == 7 || i == 30 ? 900u : 20u + static_cast<uint32_t>(i % 3); })},
       true},
      {"twelve workers", Draw({.rho = 0.5}, 12, rng), false},
      {"stopped after 31 slices", stopped, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScoreBasis basis = BasisOf(c.series);
    const double score = c.gpu ? GpuScore(c.series[0]) : CpuScore(c.series);
    const auto interval = c.gpu ? GpuScoreInterval(basis) : CpuScoreInterval(basis);
    ASSERT_TRUE(interval.has_value());
    const ScoreInterval expected = ExpectedBlockInterval(basis, score, c.gpu);
    EXPECT_DOUBLE_EQ(interval->low, expected.low);
    EXPECT_DOUBLE_EQ(interval->high, expected.high);
    EXPECT_LE(interval->low, score);
    EXPECT_GE(interval->high, score);
  }
  const auto constant = GpuScoreInterval(BasisOf(std::vector<TimingSeries>{SeriesOf([](int) { return 20u; })}));
  ASSERT_TRUE(constant.has_value());
  EXPECT_EQ(constant->low, 500000.0);
  EXPECT_EQ(constant->high, 500000.0);
}

// Slices that follow one another, or workers that move together, make a
// score less sure than as many independent slices would: the interval says
// so. For independent slices of one series it stays about as wide as
// resampling slice by slice.
TEST(ScoreIntervals, SlicesThatHangTogetherWidenTheInterval) {
  std::mt19937_64 rng(7);
  const ScoreBasis correlated = BasisOf(Draw({.rho = 0.8}, 1, rng));
  EXPECT_GT(Width(GpuScoreInterval(correlated)), 2.0 * Width(IndependentGpuScoreInterval(correlated)));
  const ScoreBasis independent = BasisOf(Draw({.rho = 0.0}, 1, rng));
  EXPECT_GT(Width(GpuScoreInterval(independent)), 0.8 * Width(IndependentGpuScoreInterval(independent)));
  EXPECT_LT(Width(GpuScoreInterval(independent)), 1.5 * Width(IndependentGpuScoreInterval(independent)));
  const ScoreBasis together = BasisOf(Draw({.rho = 0.0, .common = 0.88}, 12, rng));
  EXPECT_GT(Width(CpuScoreInterval(together)), 2.0 * Width(IndependentCpuScoreInterval(together)));
}

// How far one run could be off by its own slices: its interval's half
// width in the logarithm, never less than half a clock step over its mean
// slice; sets of runs that agree to the digit are no surer than that, so
// slices all of 40 ms against all of 41 ms never make a change sure to the
// digit.
TEST(ScoreChanges, TheClockStepFloorsWhatARunCanSay) {
  const double q40 = std::log1p(0.5 / 40.0), q41 = std::log1p(0.5 / 41.0);
  EXPECT_DOUBLE_EQ(OwnHalfWidth(250000.0, std::nullopt, 40.0), q40);
  EXPECT_DOUBLE_EQ(OwnHalfWidth(250000.0, ScoreInterval{250000.0, 250000.0}, 40.0), q40);
  EXPECT_NEAR(OwnHalfWidth(100.0, ScoreInterval{90.0, 105.0}, 40.0), std::log(100.0 / 90.0), 1e-12);
  const double forty = GpuScoreOfMean(40.0), fortyOne = GpuScoreOfMean(41.0);
  const double floor = std::hypot(q40 / std::sqrt(2.0), q41 / std::sqrt(2.0));
  const auto flat = SetChange(std::vector<double>{forty, forty}, std::vector<double>{fortyOne, fortyOne}, floor);
  ASSERT_TRUE(flat.has_value());
  EXPECT_NEAR(flat->percent, -2.44, 0.01);
  EXPECT_NEAR(flat->low, std::expm1(std::log(40.0 / 41.0) - floor) * 100.0, 1e-9);
  EXPECT_NEAR(flat->high, std::expm1(std::log(40.0 / 41.0) + floor) * 100.0, 1e-9);
}

TEST(ScoreChanges, RunToRunSpreadAndStudentsT) {
  EXPECT_FALSE(RunToRunSpread(std::vector<double>{100}).has_value());
  EXPECT_FALSE(RunToRunSpread(std::vector<double>{100, 0, 121}).has_value());
  const auto spread = RunToRunSpread(std::vector<double>{100, 110, 121});
  ASSERT_TRUE(spread.has_value());
  EXPECT_NEAR(*spread, std::log(1.1), 1e-12);
  // Published quantiles, across the table's end.
  for (const auto& [dof, t] : {std::pair{1.0, 12.7062}, {4.0, 2.7764}, {30.0, 2.0423}, {31.0, 2.0395}, {49.0, 2.0096},
                               {120.0, 1.9799}, {0.5, 12.7062}}) {
    EXPECT_NEAR(StudentT975(dof), t, 2e-4) << dof;
  }
}

// Sets of runs: Welch's interval on the logarithms with two or more runs a
// side, the prediction interval of one new run against a set, never
// narrower than the runs' own floor, and nothing for one run a side.
TEST(ScoreChanges, BetweenSetsOfRuns) {
  using V = std::vector<double>;
  EXPECT_FALSE(SetChange(V{100}, V{90}, 0.0).has_value());
  EXPECT_FALSE(SetChange(V{100, 101}, V{}, 0.0).has_value());
  const double l = std::log(1.1);
  // A: logs 0, l, 2l around log 110; B the same times 0.8.
  const V a = {100, 110, 121}, b = {80, 88, 96.8};
  const auto welch = SetChange(a, b, 0.0);
  ASSERT_TRUE(welch.has_value());
  const double d = std::log(0.8);
  // Equal variances l^2, 3 a side: se = l * sqrt(2/3), Welch's dof 4.
  const double half = StudentT975(4.0) * l * std::sqrt(2.0 / 3.0);
  EXPECT_NEAR(welch->percent, -20.0, 1e-9);
  EXPECT_NEAR(welch->low, std::expm1(d - half) * 100.0, 1e-9);
  EXPECT_NEAR(welch->high, std::expm1(d + half) * 100.0, 1e-9);
  // One run against the set: where one more run of the set would fall.
  const auto one = SetChange(a, V{88}, 0.0);
  ASSERT_TRUE(one.has_value());
  const double predicted = StudentT975(2.0) * l * std::sqrt(1.0 + 1.0 / 3.0);
  EXPECT_NEAR(one->low, std::expm1(d - predicted) * 100.0, 1e-9);
  EXPECT_NEAR(one->high, std::expm1(d + predicted) * 100.0, 1e-9);
  // The same either way round.
  const auto other = SetChange(V{88}, a, 0.0);
  EXPECT_NEAR(other->high, std::expm1(-d + predicted) * 100.0, 1e-9);
  // Runs that agree to the digit are no surer than each run alone.
  const auto agreeing = SetChange(V{100, 100}, V{90, 90}, 0.05);
  ASSERT_TRUE(agreeing.has_value());
  EXPECT_NEAR(agreeing->low, std::expm1(std::log(0.9) - 0.05) * 100.0, 1e-9);
  EXPECT_NEAR(agreeing->high, std::expm1(std::log(0.9) + 0.05) * 100.0, 1e-9);
}
