#include <nlohmann/json.hpp>

#include <string>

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
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    *error = std::string("not JSON: ") + e.what();
    return false;
  }
  *error = SchemaFault(doc, ResultsSchema());
  return error->empty();
}
