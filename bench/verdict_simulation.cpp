// Whether the intervals and verdicts hold what they claim, on slices drawn
// from a known process: how often the 95% interval covers the true score,
// and, with whole runs moving from one process to the next, how often sets
// of runs of one process are called different, how often a 15% slower set
// is caught by a 5% gate, and that one run a side is never judged. Fixed
// seeds: the same tables every time.
//   verdict_simulation [slice cv, default 0.02] [series per cell, 1000] [pairs per cell, 200]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "measure/score_interval.h"
#include "record/comparison.h"
#include "tests/support/autocorrelated.h"

namespace {

ComparedSide SetOf(const Process& p, double slower, int runs, double runSd, std::mt19937_64& rng,
                   const std::string& name) {
  ComparedSide side;
  side.name = name;
  for (int i = 0; i < runs; ++i) {
    side.runs.push_back(DrawnRun(p, slower, rng, runSd));
    side.runNames.push_back(name + " " + std::to_string(i + 1));
  }
  return side;
}

}  // namespace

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
  std::printf("\nWhole runs move from process to process by a run-to-run spread (of the score's logarithm); "
              "slices follow one another (0.8). A against B, both stages; the gate is --fail-if-slower 5.\n\n");
  std::printf("| run-to-run spread | runs A vs B | same process: judged | same: called a difference | "
              "15%% slower: called slower | gate exits 3: same / 15%% slower | whole interval beyond 5%%: same / "
              "15%% slower |\n|---|---|---|---|---|---|---|\n");
  const Process p{.rho = 0.8, .cv = cv};
  for (double runSd : {0.0, 0.03, 0.08}) {
    for (const auto& [na, nb] : {std::pair{1, 1}, std::pair{3, 1}, std::pair{3, 3}, std::pair{5, 5}}) {
      std::mt19937_64 rng(3000 + static_cast<uint64_t>(runSd * 1000) + static_cast<uint64_t>(na * 10 + nb));
      int judged = 0, differences = 0, slower = 0, failed = 0, falseAlarms = 0, strictFailed = 0, strictAlarms = 0;
      // The rule the gate does not use, for comparison: the whole interval
      // beyond the allowance.
      auto strict = [](const Comparison& c) {
        for (const StageComparison& s : c.stages) {
          if (s.verdict == Verdict::kSlower && s.interval && s.interval->high < -5.0) return true;
        }
        return false;
      };
      for (int i = 0; i < pairs; ++i) {
        const Comparison same = CompareSides(SetOf(p, 1.0, na, runSd, rng, "A"), SetOf(p, 1.0, nb, runSd, rng, "B"),
                                             5.0);
        falseAlarms += same.gate.outcome == Outcome::kSlower ? 1 : 0;
        strictAlarms += strict(same) ? 1 : 0;
        const Comparison lower = CompareSides(SetOf(p, 1.0, na, runSd, rng, "A"),
                                              SetOf(p, 1.0 / 0.85, nb, runSd, rng, "B"), 5.0);
        for (int s = 0; s < 2; ++s) {
          judged += same.stages[s].Judged() ? 1 : 0;
          differences += same.stages[s].Judged() && same.stages[s].verdict != Verdict::kWithinNoise ? 1 : 0;
          slower += lower.stages[s].verdict == Verdict::kSlower ? 1 : 0;
        }
        failed += lower.gate.outcome == Outcome::kSlower ? 1 : 0;
        strictFailed += strict(lower) ? 1 : 0;
      }
      std::printf("| %.0f%% | %d vs %d | %.1f%% | %.1f%% of %d stages | %.1f%% | %.1f%% / %.1f%% of %d pairs | "
                  "%.1f%% / %.1f%% |\n",
                  runSd * 100, na, nb, 100.0 * judged / (2 * pairs), 100.0 * differences / (2 * pairs), 2 * pairs,
                  100.0 * slower / (2 * pairs), 100.0 * falseAlarms / pairs, 100.0 * failed / pairs, pairs,
                  100.0 * strictAlarms / pairs, 100.0 * strictFailed / pairs);
    }
  }
  return 0;
}
