// The JSON document of a run record (docs/results.schema.json describes it).
#pragma once

#include <nlohmann/json.hpp>

#include "history/run_history.h"
#include "record/run_document.h"
#include "record/run_record.h"

// 2 added the conditions of the run and the warnings made of them; 3 each
// score's 95% interval; 4 intervals drawn in blocks of slices, and how.
constexpr int kResultsSchemaVersion = 5;

nlohmann::ordered_json ResultsDocument(const RunRecord& record);
// The same as values, as a document read back gives them.
RunDocument DocumentOf(const RunRecord& record);

// What the history lists of a results document (its id aside), with its
// content key: read here, so that the history reads no document it keeps.
HistoryEntry ListedColumnsOf(const nlohmann::ordered_json& document);
