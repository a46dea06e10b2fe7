// A picture of a run or of a comparison, as the console asks for one and
// the window front end draws it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "record/run_session.h"

// What a picture (--plot) shows: the run the session finished, a kept run's
// document with the run compared with drawn beside it, or the kept runs'
// scores over time.
struct PictureRequest {
  const RunSession* session = nullptr;
  int64_t elapsed = 0;                              // seconds the run took
  const RunDocument* shown = nullptr;
  const RunDocument* past = nullptr;
  std::vector<std::string> against;                 // the comparison's lines
  std::string shownName, pastName;                  // "run 2", "run 1"
  const std::vector<TrendPoint>* trend = nullptr;   // kept runs over time, drawn alone
  int64_t trendRuns = 0;                            // how many runs the trend was drawn from
  std::string path;                                 // .png or .svg: the format
  int width = 0;
  int height = 0;
};
// Draws the picture into `bytes`, for the caller to write; the console
// knows no toolkit, so the program gives it the window's way of drawing.
using PictureWriter = std::function<Said(const PictureRequest&, std::string* bytes)>;
