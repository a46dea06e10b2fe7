// How scores read: the letter of the threading, the whole number, and how
// far the score could move.
#pragma once

#include <optional>
#include <string>

#include "measure/score_interval.h"
#include "record/run_record.h"

// "M581", "S581", or "N/A" with no score.
std::string ScoreText(const std::optional<double>& score, bool singleThreaded);
// How far a stage's score could move: " (95%: 631–660)", or
// " (too few slices for an interval)"; "" without a score.
std::string IntervalText(const StageRecord& stage);
// " (95%: 631–660)" of an interval, as the scores of that setting read.
std::string IntervalText(const ScoreInterval& interval, bool singleThreaded);
// A stage's score at the end of a run: "M581 (95%: 570–590)", with
// " (stopped)" when the stop cut the stage short.
std::string ScoreLine(const StageRecord& stage);
