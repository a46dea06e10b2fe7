/*
 * Holds a parsed JSON value against a JSON Schema and gives the first fault found as text.
 * SchemaFault hands the schema to a Checker as its root and starts Check on the whole document;
 * Check calls itself for nested values and for subschemas, passing along the path reached so far.
 * An empty string means the value holds, so a caller hands back the first non-empty one and stops.
 * A $ref is looked up from the root, however deep it stands.
 */
#include "history/schema_check.h"

#include <cmath>
#include <regex>

#include "platform/system/time_text.h"

namespace {

using json = nlohmann::json;

// At the top the path is empty, so "gpu" gets no leading slash; below it, "gpu" and "score" give
// "gpu/score".
std::string Join(const std::string& where, const std::string& key) { return where.empty() ? key : where + "/" + key; }

// A float without a fraction counts too: 41.0 passes, 41.5 does not. Infinity equals its own
// floor, hence the finite test.
bool IsInteger(const json& v) {
  if (v.is_number_integer()) return true;
  return v.is_number_float() && std::isfinite(v.get<double>()) && std::floor(v.get<double>()) == v.get<double>();
}

bool HasType(const json& v, const std::string& type) {
  if (type == "null") return v.is_null();
  if (type == "boolean") return v.is_boolean();
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "number") return v.is_number();
  if (type == "integer") return IsInteger(v);
  return false;
}

class Checker {
 public:
  explicit Checker(const json& root) : root_(root) {}

  // The first fault of `v` against `s` at `where`; empty when none.
  std::string Check(const json& v, const json& s, const std::string& where) {
    // A schema may be a bare boolean: true takes any value, false takes none.
    if (s.is_boolean()) return s.get<bool>() ? "" : Fault(where, "is not allowed");
    if (!s.is_object()) return {};
    if (const auto ref = s.find("$ref"); ref != s.end()) {
      const json* target = Resolve(ref->get<std::string>());
      if (target == nullptr) return Fault(where, "refers to an unknown definition");
      // A target that holds does not end the check: keywords standing beside $ref apply as well.
      if (std::string f = Check(v, *target, where); !f.empty()) return f;
    }
    if (const auto t = s.find("type"); t != s.end()) {
      bool ok = false;
      if (t->is_string()) ok = HasType(v, t->get<std::string>());
      if (t->is_array()) {
        for (const json& one : *t) ok = ok || HasType(v, one.get<std::string>());
      }
      if (!ok) return Fault(where, "must be " + (t->is_string() ? t->get<std::string>() : t->dump()));
    }
    if (const auto e = s.find("enum"); e != s.end()) {
      bool found = false;
      for (const json& one : *e) found = found || one == v;
      if (!found) return Fault(where, "must be one of " + e->dump());
    }
    if (const auto c = s.find("const"); c != s.end() && *c != v) return Fault(where, "must be " + c->dump());
    if (v.is_number()) {
      const double x = v.get<double>();
      if (const auto m = s.find("minimum"); m != s.end() && x < m->get<double>()) {
        return Fault(where, "must be at least " + m->dump());
      }
      if (const auto m = s.find("maximum"); m != s.end() && x > m->get<double>()) {
        return Fault(where, "must be at most " + m->dump());
      }
    }
    if (v.is_string()) {
      const std::string text = v.get<std::string>();
      // The search finds a match anywhere in the text; a pattern meant for the whole of it needs
      // its own ^ and $.
      if (const auto p = s.find("pattern"); p != s.end() && !std::regex_search(text, std::regex(p->get<std::string>()))) {
        return Fault(where, "must match " + p->get<std::string>());
      }
      if (const auto f = s.find("format"); f != s.end() && *f == "date-time" && !IsDateTime(text)) {
        return Fault(where, "must be a date and time (RFC 3339)");
      }
    }
    if (v.is_array()) {
      if (const auto m = s.find("minItems"); m != s.end() && v.size() < m->get<size_t>()) {
        return Fault(where, "must have at least " + m->dump() + " items");
      }
      if (const auto m = s.find("maxItems"); m != s.end() && v.size() > m->get<size_t>()) {
        return Fault(where, "must have at most " + m->dump() + " items");
      }
      if (const auto items = s.find("items"); items != s.end()) {
        for (size_t i = 0; i < v.size(); ++i) {
          if (std::string f = Check(v[i], *items, Join(where, std::to_string(i))); !f.empty()) return f;
        }
      }
    }
    if (v.is_object()) {
      if (const auto r = s.find("required"); r != s.end()) {
        for (const json& key : *r) {
          if (!v.contains(key.get<std::string>())) return Fault(Join(where, key.get<std::string>()), "is missing");
        }
      }
      const auto props = s.find("properties");
      // Members not under properties go to additionalProperties: where that is false, the boolean
      // case above makes such a member a fault; where it is absent, they pass.
      const auto extra = s.find("additionalProperties");
      for (const auto& [key, value] : v.items()) {
        const bool declared = props != s.end() && props->contains(key);
        if (declared) {
          if (std::string f = Check(value, (*props)[key], Join(where, key)); !f.empty()) return f;
        } else if (extra != s.end()) {
          if (std::string f = Check(value, *extra, Join(where, key)); !f.empty()) return f;
        }
      }
    }
    if (const auto all = s.find("allOf"); all != s.end()) {
      for (const json& one : *all) {
        if (std::string f = Check(v, one, where); !f.empty()) return f;
      }
    }
    if (const auto any = s.find("anyOf"); any != s.end()) {
      // The forms are all tried; when none holds, the fault of the first one listed is given.
      std::string first;
      bool matched = false;
      for (const json& one : *any) {
        std::string f = Check(v, one, where);
        matched = matched || f.empty();
        if (first.empty()) first = f;
      }
      if (!matched) return first;
    }
    if (const auto one = s.find("oneOf"); one != s.end()) {
      int matched = 0;
      // Depth is judged by where ": " first stands, which is the length of the path: "gpu/score:
      // ..." (9) beats "gpu: ..." (3). On a tie the earlier form stays.
      std::string closest;
      for (const json& form : *one) {
        std::string f = Check(v, form, where);
        if (f.empty()) {
          ++matched;
        } else if (closest.empty() || f.find(": ") > closest.find(": ")) {
          // The form whose fault lies deepest in the value says most.
          closest = f;
        }
      }
      if (matched == 0) return closest;
      if (matched > 1) return Fault(where, "matches more than one of its forms");
    }
    // A fault from the if schema is no fault of the value; it only means that then does not apply.
    if (const auto cond = s.find("if"); cond != s.end() && Check(v, *cond, where).empty()) {
      if (const auto then = s.find("then"); then != s.end()) {
        if (std::string f = Check(v, *then, where); !f.empty()) return f;
      }
    }
    return {};
  }

 private:
  // Never empty, so a fault cannot be taken for success.
  static std::string Fault(const std::string& where, const std::string& what) {
    return (where.empty() ? std::string("the document") : where) + ": " + what;
  }

  // Walks the reference key by key from the root: "#/$defs/run" takes "$defs", then "run"; `at` is
  // then 12, past the size of 11, and the loop ends. Null when the reference does not start with
  // "#/" or names a missing key.
  const json* Resolve(const std::string& ref) const {
    if (ref.rfind("#/", 0) != 0) return nullptr;
    const json* node = &root_;
    size_t at = 2;
    while (at <= ref.size()) {
      const size_t next = std::min(ref.find('/', at), ref.size());
      const std::string key = ref.substr(at, next - at);
      if (!node->is_object() || !node->contains(key)) return nullptr;
      node = &(*node)[key];
      at = next + 1;
    }
    return node;
  }

  // Not a copy: the schema must outlive the Checker.
  const json& root_;
};

}  // namespace

std::string SchemaFault(const json& doc, const json& schema) { return Checker(schema).Check(doc, schema, ""); }

bool IsDateTime(const std::string& text) { return platform::InstantOf(text).has_value(); }
