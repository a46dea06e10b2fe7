// What the Results window shows of a run record, and the plain-text summary
// its Copy button gives.
#pragma once

#include <string>

#include "app/run_record.h"
#include "platform/dialogs/results_window.h"

// `gpuScore` and `cpuScore` as the score boxes show them; `elapsed` since
// the run began, in seconds.
platform::ResultsChartData ChartDataOf(const RunRecord& record, const std::string& gpuScore,
                                       const std::string& cpuScore, int64_t elapsed);
