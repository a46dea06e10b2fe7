/*
 * Turns one results document into Prometheus text, with a gauge family for each figure. Families
 * are filled first, stage by stage, and written out afterwards, because the format wants all
 * samples of one family together under its HELP and TYPE lines. A figure the document lacks
 * travels as an empty optional and adds no sample. Required fields are read with `at`, which
 * throws when they are missing.
 */
#include "record/metrics_text.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "platform/system/time_text.h"

using json = nlohmann::ordered_json;

namespace {

// A label value with backslash, double quote and line feed escaped.
std::string Escaped(const std::string& value) {
  std::string out;
  for (const char c : value) {
    // One pass over the input, so a backslash added here is not escaped again.
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Labels(const std::vector<std::pair<std::string, std::string>>& labels) {
  std::string out = "{";
  for (const auto& [name, value] : labels) {
    // Size 1 means only the opening brace is there, so the first label gets no comma.
    if (out.size() > 1) out += ',';
    out += name + "=\"" + Escaped(value) + '"';
  }
  return out + "}";
}

std::optional<double> Number(const json& parent, const char* key) {
  const auto it = parent.find(key);
  // Missing, null and non-number values all give nothing, so a failed stage's null score is left
  // out instead of being shown as 0.
  if (it == parent.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A document's time in seconds since 1970, whatever its offset.
std::optional<double> Seconds(const std::string& time) {
  const auto instant = platform::InstantOf(time);
  if (!instant) return std::nullopt;
  return static_cast<double>(*instant);
}

struct Family {
  const char* name;
  const char* help;
  // Whole sample lines, without their line feeds.
  std::vector<std::string> samples;
};

}  // namespace

std::string MetricsText(const json& doc, const std::string& host) {
  const bool single = doc.at("settings").at("singleThreaded").get<bool>();
  std::string adapter, driver;
  // With a null adapter both labels stay in the set with empty values.
  if (const json& a = doc.at("adapter"); a.is_object()) {
    adapter = a.at("name").get<std::string>();
    driver = a.at("driver").at("name").get<std::string>() + " " + a.at("driver").at("version").get<std::string>();
  }
  // A null stage leaves out the stage label, for figures of the whole run.
  auto labels = [&](const char* stage) {
    std::vector<std::pair<std::string, std::string>> l;
    if (stage != nullptr) l.emplace_back("stage", stage);
    l.emplace_back("mode", single ? "S" : "M");
    l.emplace_back("adapter", adapter);
    l.emplace_back("driver", driver);
    l.emplace_back("host", host);
    return Labels(l);
  };
  Family score{"tarnwell_score", "A stage's score; higher is faster.", {}};
  Family low{"tarnwell_score_interval_low", "The lower bound of the score's 95% interval.", {}};
  Family high{"tarnwell_score_interval_high", "The upper bound of the score's 95% interval.", {}};
  Family mean{"tarnwell_slice_robust_mean_seconds",
              "The robust mean time of one slice (for the CPU stage, the mean of the workers').", {}};
  Family busy{"tarnwell_other_cpu_ratio", "The share of the processor other programs used during the stage.", {}};
  Family started{"tarnwell_run_start_timestamp_seconds", "When the run started, in seconds since 1970 (UTC).", {}};
  Family stopped{"tarnwell_run_stopped", "1 when the run was stopped before its end, so its scores rest on part of it.",
                 {}};
  auto sample = [](Family& f, const std::string& labelText, std::optional<double> value) {
    if (value) f.samples.push_back(std::string(f.name) + labelText + " " + json(*value).dump());
  };
  for (const char* stage : {"gpu", "cpu"}) {
    const json& s = doc.at(stage);
    const std::string l = labels(stage);
    sample(score, l, Number(s, "score"));
    // The interval may be absent or null; then neither bound is written.
    if (const auto it = s.find("interval95"); it != s.end() && it->is_array()) {
      sample(low, l, (*it)[0].get<double>());
      sample(high, l, (*it)[1].get<double>());
    }
    const auto ms = Number(s, "robustMeanMs");
    // Milliseconds to the seconds the family's name promises: 12.5 becomes 0.0125.
    sample(mean, l, ms ? std::optional<double>(*ms / 1000.0) : std::nullopt);
    if (const auto c = doc.find("conditions"); c != doc.end()) sample(busy, l, Number(c->at(stage), "otherCpuShare"));
  }
  sample(started, labels(nullptr), Seconds(doc.at("time").get<std::string>()));
  // A document without the field counts as not stopped, and the 0 is written too, so this family
  // always has a sample.
  sample(stopped, labels(nullptr), doc.value("stopped", false) ? 1.0 : 0.0);

  std::string out;
  for (const Family* f : {&score, &low, &high, &mean, &busy, &started, &stopped}) {
    // Without samples the HELP and TYPE lines are dropped as well.
    if (f->samples.empty()) continue;
    out += std::string("# HELP ") + f->name + " " + f->help + "\n# TYPE " + f->name + " gauge\n";
    for (const std::string& line : f->samples) out += line + "\n";
  }
  return out;
}
