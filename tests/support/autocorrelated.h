// Slice times from a known process: each slice follows the one before it
// (lag-1 correlation `rho`), and the workers move together (a share
// `common` of each one's variance is the machine's, shared by all). The
// true mean is `meanMs`; `cv` is a slice's coefficient of variation.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "measure/timing_series.h"
#include "record/run_document.h"

struct Process {
  double rho = 0.8;
  double common = 0.88;
  double cv = 0.02;
  double meanMs = 800.0;
};

inline std::vector<TimingSeries> Draw(const Process& p, size_t workers, std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  const double step = std::sqrt(1.0 - p.rho * p.rho);
  const double shared = workers == 1 ? 1.0 : std::sqrt(p.common);
  const double own = workers == 1 ? 0.0 : std::sqrt(1.0 - p.common);
  double machine = normal(rng);
  std::vector<double> self(workers);
  for (double& s : self) s = normal(rng);
  std::vector<TimingSeries> series(workers);
  for (size_t k = 0; k < kSlicesPerSeries; ++k) {
    if (k > 0) {
      machine = p.rho * machine + step * normal(rng);
      for (double& s : self) s = p.rho * s + step * normal(rng);
    }
    for (size_t w = 0; w < workers; ++w) {
      const double z = shared * machine + own * self[w];
      series[w][k] = static_cast<uint32_t>(std::lround(std::max(1.0, p.meanMs * (1.0 + p.cv * z))));
    }
  }
  return series;
}

// A results document of a 12-worker run whose GPU and CPU slices are drawn
// from `p`, each slice `slower` times as long: what a comparison reads.
// `runSd`: how much a whole run's mean moves from one process to the next
// (the standard deviation of its logarithm), each stage on its own.
inline RunDocument DrawnRun(const Process& p, double slower, std::mt19937_64& rng, double runSd = 0.0) {
  std::normal_distribution<double> normal;
  auto stretched = [slower, runSd, &normal, &rng](std::vector<TimingSeries> series) {
    const double factor = slower * std::exp(runSd * normal(rng));
    for (auto& s : series) {
      for (auto& ms : s) ms = static_cast<uint32_t>(std::lround(ms * factor));
    }
    return series;
  };
  const std::vector<TimingSeries> gpu = stretched(Draw(p, 1, rng));
  const std::vector<TimingSeries> cpu = stretched(Draw(p, 12, rng));
  nlohmann::ordered_json workers = nlohmann::ordered_json::array();
  for (const auto& s : cpu) workers.push_back({{"slicesMs", s}});
  return RunDocument::FromJson({{"schemaVersion", 4},
                                {"time", "2026-12-17T12:00:00Z"},
                                {"machine", {{"cpuModel", "c"}, {"logicalCores", 12}}},
                                {"adapter", {{"name", "A"}, {"driver", {{"name", "d"}, {"version", "1"}}}}},
                                {"settings", {{"singleThreaded", false}, {"workers", 12}}},
                                {"stopped", false},
                                {"gpu", {{"slicesMs", gpu[0]}, {"score", GpuScore(gpu[0])}}},
                                {"cpu", {{"workers", workers}, {"score", CpuScore(cpu)}}},
                                {"warnings", nlohmann::ordered_json::array()}});
}
