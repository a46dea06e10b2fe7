#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "history/run_history.h"

namespace {

using json = nlohmann::json;

// The first fault in `doc`, as "where: what"; empty when there is none.
class Checker {
 public:
  std::string fault;

  bool Need(const json& parent, const char* key, const std::string& where, const char* what,
            const std::function<bool(const json&)>& ok) {
    if (!fault.empty()) return false;
    const auto it = parent.find(key);
    if (it == parent.end()) return Fail(where + key, "is missing");
    if (!ok(*it)) return Fail(where + key, what);
    return true;
  }
  bool Fail(const std::string& where, const std::string& what) {
    if (fault.empty()) fault = where + ": " + what;
    return false;
  }
};

bool IsSeries(const json& s) {
  if (!s.is_object()) return false;
  const auto ms = s.find("slicesMs");
  const auto kept = s.find("kept");
  if (ms == s.end() || kept == s.end() || !ms->is_array() || !kept->is_array()) return false;
  if (ms->size() != 50 || kept->size() != 50) return false;
  for (const auto& v : *ms) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) return false;
  }
  for (const auto& v : *kept) {
    if (!v.is_boolean()) return false;
  }
  return true;
}

bool NumberOrNull(const json& v) { return v.is_number() || v.is_null(); }

}  // namespace

bool CheckResultsDocument(const std::string& text, std::string* error) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    *error = std::string("not JSON: ") + e.what();
    return false;
  }
  Checker c;
  if (!doc.is_object()) c.Fail("the document", "is not an object");
  c.Need(doc, "schemaVersion", "", "must be 1 or 2", [](const json& v) { return v == 1 || v == 2; });
  c.Need(doc, "program", "", "must name Tarnwell",
         [](const json& v) { return v.is_object() && v.value("name", json()) == "Tarnwell"; });
  c.Need(doc, "time", "", "must be a date and time", [](const json& v) { return v.is_string(); });
  c.Need(doc, "adapter", "", "must be an adapter with a name and driver, or null", [](const json& v) {
    return v.is_null() || (v.is_object() && v.value("name", json()).is_string() && v.contains("driver") &&
                           v["driver"].is_object() && v["driver"].value("name", json()).is_string() &&
                           v["driver"].value("version", json()).is_string());
  });
  c.Need(doc, "settings", "", "must give singleThreaded and workers (1 or 12)", [](const json& v) {
    return v.is_object() && v.value("singleThreaded", json()).is_boolean() &&
           (v.value("workers", json()) == 1 || v.value("workers", json()) == 12);
  });
  c.Need(doc, "stopped", "", "must be true or false", [](const json& v) { return v.is_boolean(); });
  if (c.Need(doc, "gpu", "", "must be the GPU stage's slices", IsSeries)) {
    c.Need(doc["gpu"], "score", "gpu/", "must be a number or null", NumberOrNull);
  }
  if (c.Need(doc, "cpu", "", "must be the CPU stage's workers", [](const json& v) { return v.is_object(); })) {
    if (c.Need(doc["cpu"], "workers", "cpu/", "must be at most 12 workers' slices", [](const json& v) {
          return v.is_array() && v.size() <= 12;
        })) {
      for (size_t i = 0; i < doc["cpu"]["workers"].size(); ++i) {
        if (!IsSeries(doc["cpu"]["workers"][i])) c.Fail("cpu/workers/" + std::to_string(i), "must be 50 slices");
      }
    }
    c.Need(doc["cpu"], "score", "cpu/", "must be a number or null", NumberOrNull);
  }
  if (!c.fault.empty()) *error = c.fault;
  return c.fault.empty();
}
