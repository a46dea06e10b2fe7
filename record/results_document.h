// The JSON document of a run record (docs/results.schema.json describes it).
#pragma once

#include <nlohmann/json.hpp>

#include "record/run_record.h"

// 2 added the conditions of the run and the warnings made of them; 3 each
// score's 95% interval; 4 intervals drawn in blocks of slices, and how.
constexpr int kResultsSchemaVersion = 4;

nlohmann::ordered_json ResultsDocument(const RunRecord& record);
