#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/fake_window.h"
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
