// What the schema cannot say of a results document: every figure made from
// the slices is the one the slices give.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "measure/timing_series.h"

// The first figure that contradicts the slices, as "where: what"; empty when
// none. Checked: the worker count against the threading, each series' kept
// flags (the 3σ rule) and robust mean, the CPU stage's mean of means, each
// score (null only for a failed stage or one with no sample), each 95%
// interval by its bootstrap, and the rejects and spread in the conditions.
std::string DerivedFigureFault(const nlohmann::ordered_json& doc);

// How a stage's interval was drawn, as a document says it; null without one.
nlohmann::ordered_json IntervalMethodJson(const ScoreBasis& basis, bool hasInterval);
