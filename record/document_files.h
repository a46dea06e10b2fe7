// Results documents as files: the text a run is written as, reading one
// back within bounds, and the name a run is set aside under.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

#include "record/run_record.h"

// Reads a results document: a regular file of at most `limit` bytes, never
// more; false with the reason otherwise.
bool ReadDocumentFile(const std::string& path, size_t limit, std::string* text, std::string* why);
constexpr size_t kDocumentLimit = 16u << 20;

// A run's results document as it is written and kept: two-space indents,
// a final newline.
std::string DocumentText(const nlohmann::ordered_json& document);
std::string DocumentText(const RunRecord& record);

// The file a run that could not be kept is set aside in:
// "unkept-20261215T124447Z.json".
std::string UnkeptName(const std::string& time);
