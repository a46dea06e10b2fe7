#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "history/results_schema.h"
#include "history/run_history.h"
#include "history/schema_check.h"

namespace {

using json = nlohmann::json;

// The published schema, compiled in.
const json& ResultsSchema() {
  static const json schema = json::parse(kResultsSchemaText);
  return schema;
}

}  // namespace

bool CheckResultsDocument(const std::string& text, std::string* error) {
  // The parser ends at a NUL byte: what follows one would be kept unread.
  if (const size_t nul = text.find('\0'); nul != std::string::npos) {
    *error = "not JSON: a NUL byte at offset " + std::to_string(nul);
    return false;
  }
  // A key given twice in one object: the parser would keep the last, other
  // readers the first.
  std::vector<std::vector<std::string>> keys;  // an object's keys, by depth
  std::vector<std::string> path;               // the key of each open object's member
  std::string duplicate;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case json::parse_event_t::key: {
        const std::string key = parsed.get<std::string>();
        if (duplicate.empty() && std::find(keys.back().begin(), keys.back().end(), key) != keys.back().end()) {
          for (size_t i = 0; i + 1 < keys.size() && i < path.size(); ++i) duplicate += path[i] + "/";
          duplicate += key;
        }
        keys.back().push_back(key);
        path.resize(keys.size());
        path.back() = key;
        break;
      }
      case json::parse_event_t::object_end:
        keys.pop_back();
        path.resize(keys.size());
        break;
      default:
        break;
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text, watch);
  } catch (const json::exception& e) {
    *error = std::string("not JSON: ") + e.what();
    return false;
  }
  if (!duplicate.empty()) {
    *error = duplicate + ": the key is given twice";
    return false;
  }
  *error = SchemaFault(doc, ResultsSchema());
  return error->empty();
}
