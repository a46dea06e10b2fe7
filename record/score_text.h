// How scores read: the letter of the threading, the whole number, and how
// far the score could move; and kept runs, by their scores.
#pragma once

#include <optional>
#include <string>

#include "history/run_history.h"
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
// A kept run in one short line: "run 2, 2026-12-15 12:44, GPU M418, CPU M14442".
std::string KeptRunLabel(const HistoryEntry& entry);
// A kept run as --history lists it: its scores and settings, then its
// adapter and driver on a second line.
std::string KeptRunListing(const HistoryEntry& entry);
