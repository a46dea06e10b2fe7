// Whether the intervals and verdicts hold what they claim, on slices drawn
// from a known process: how often the 95% interval covers the true score,
// how often two runs of one process are called different, and how often a
// 15% lower score fails a 5% gate. Fixed seeds: the same table every time.
//   verdict_simulation [slice cv, default 0.02] [series per cell, 1000] [pairs per cell, 200]
#include <cstdio>
#include <cstdlib>
#include <random>

#include "measure/score_interval.h"
#include "record/comparison.h"
#include "tests/support/autocorrelated.h"


int main(int argc, char** argv) {
  const double cv = argc > 1 ? std::atof(argv[1]) : 0.02;
  const int seriesPerCell = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int pairs = argc > 3 ? std::atoi(argv[3]) : 200;
  std::printf("Slices: mean 800 ms, coefficient of variation %.0f%%; 12 workers share 88%% of their variance.\n\n",
              cv * 100);
  std::printf("| slice-to-slice correlation | workers | 95%% interval covers the true score | mean width |\n");
  std::printf("|---|---|---|---|\n");
  for (double rho : {0.0, 0.5, 0.8}) {
    for (size_t workers : {size_t{1}, size_t{12}}) {
      const Process p{.rho = rho, .cv = cv};
      std::mt19937_64 rng(1000 + static_cast<uint64_t>(rho * 10) + workers);
      const double truth = workers == 1 ? 10000.0 / 0.8 : 12000.0 / 0.8;
      int covered = 0;
      double width = 0.0;
      for (int i = 0; i < seriesPerCell; ++i) {
        const ScoreBasis basis = BasisOf(Draw(p, workers, rng));
        const auto interval = workers == 1 ? GpuScoreInterval(basis) : CpuScoreInterval(basis);
        if (!interval) continue;
        covered += interval->low <= truth && truth <= interval->high ? 1 : 0;
        width += (interval->high - interval->low) / truth;
      }
      std::printf("| %.1f | %zu | %.1f%% of %d | %.1f%% |\n", rho, workers, 100.0 * covered / seriesPerCell,
                  seriesPerCell, 100.0 * width / seriesPerCell);
    }
  }
  std::printf("\n| slice-to-slice correlation | same process: called a difference | 15%% lower: called slower | "
              "15%% lower: fails a 5%% gate |\n|---|---|---|---|\n");
  for (double rho : {0.0, 0.5, 0.8}) {
    const Process p{.rho = rho, .cv = cv};
    std::mt19937_64 rng(2000 + static_cast<uint64_t>(rho * 10));
    int differences = 0, slower = 0, failed = 0;
    for (int i = 0; i < pairs; ++i) {
      const Comparison same = CompareDocuments(DrawnRun(p, 1.0, rng), 1, "run 1", DrawnRun(p, 1.0, rng), 2,
                                               "run 2", std::nullopt);
      const Comparison lower = CompareDocuments(DrawnRun(p, 1.0, rng), 1, "run 1", DrawnRun(p, 1.0 / 0.85, rng), 2,
                                                "run 2", 5.0);
      for (int s = 0; s < 2; ++s) {
        differences += same.stages[s].verdict != Verdict::kWithinNoise ? 1 : 0;
        slower += lower.stages[s].verdict == Verdict::kSlower ? 1 : 0;
      }
      failed += lower.gate.outcome == Outcome::kSlower ? 1 : 0;
    }
    std::printf("| %.1f | %.1f%% of %d stages | %.1f%% of %d stages | %.1f%% of %d pairs |\n", rho,
                100.0 * differences / (2 * pairs), 2 * pairs, 100.0 * slower / (2 * pairs), 2 * pairs,
                100.0 * failed / pairs, pairs);
  }
  return 0;
}
