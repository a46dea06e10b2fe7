// The JSON document of a run record (docs/results.schema.json describes it).
#pragma once

#include <nlohmann/json.hpp>

#include "app/run_record.h"

constexpr int kResultsSchemaVersion = 1;

nlohmann::ordered_json ResultsDocument(const RunRecord& record);
