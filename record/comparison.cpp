#include "record/comparison.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "measure/conditions.h"
#include "platform/system/time_text.h"
#include "record/derived_figures.h"
#include "record/score_text.h"

using json = nlohmann::ordered_json;

namespace {

std::string AdapterName(const json& doc) {
  const json& a = doc["adapter"];
  return a.is_object() ? a["name"].get<std::string>() : std::string("no adapter");
}

std::string DriverText(const json& doc) {
  const json& a = doc["adapter"];
  if (!a.is_object()) return {};
  return a["driver"]["name"].get<std::string>() + " " + a["driver"]["version"].get<std::string>();
}

const char* Threading(bool single) { return single ? "single-threaded" : "multi-threaded"; }

}  // namespace

// The threading changes how the graphics device is made, so it counts for
// both stages.
std::string StageDiffers(const json& a, const json& b, const char* stage) {
  const bool singleA = a["settings"]["singleThreaded"].get<bool>();
  const bool singleB = b["settings"]["singleThreaded"].get<bool>();
  if (std::string(stage) == "cpu") {
    const int workersA = a["settings"]["workers"].get<int>();
    const int workersB = b["settings"]["workers"].get<int>();
    if (workersA != workersB) {
      return std::to_string(workersA) + (workersA == 1 ? " worker" : " workers") + " against " +
             std::to_string(workersB);
    }
  } else {
    if (AdapterName(a) != AdapterName(b)) return AdapterName(a) + " against " + AdapterName(b);
    if (DriverText(a) != DriverText(b)) return "driver " + DriverText(a) + " against " + DriverText(b);
  }
  if (singleA != singleB) return std::string(Threading(singleA)) + " against " + Threading(singleB);
  return {};
}

namespace {

std::string Percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", share * 100.0);
  return text;
}

// What spoiled `stage` of a run for judging: other programs' load, or
// throttling; empty when nothing did.
std::string Spoiled(const json& doc, const char* stage, const std::string& name) {
  const auto conditions = doc.find("conditions");
  if (conditions == doc.end() || !conditions->is_object()) return {};  // written before conditions were
  const json& share = (*conditions)[stage]["otherCpuShare"];
  if (share.is_number() && share.get<double>() > kBusyShare) {
    return "the machine was busy during " + name + " (" + Percent(share.get<double>()) + " used by other programs)";
  }
  const json& throttled = (*conditions)["throttleEvents"];
  if (throttled.is_number_integer() && throttled.get<int64_t>() > 0) {
    const auto times = throttled.get<int64_t>();
    return "the processor was throttled for heat during " + name + " (" + std::to_string(times) +
           (times == 1 ? " time)" : " times)");
  }
  return {};
}

bool HasWarnings(const json& doc) {
  const auto it = doc.find("warnings");
  return it != doc.end() && it->is_array() && !it->empty();
}

// "+4.3%" or "−20.0%", with a true minus sign.
std::string Signed(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f%%", percent);
  std::string s = text;
  if (s[0] == '-') s.replace(0, 1, "\u2212");
  return s;
}

std::string SpreadText(const StageComparison& c) {
  if (!c.spread) return "judged from these two runs alone";
  char text[96];
  std::snprintf(text, sizeof text, "run-to-run spread here: %.1f%% over %d kept runs", c.spread->sd * 100.0,
                c.spread->runs);
  return text;
}

const char* VerdictText(Verdict v) {
  switch (v) {
    case Verdict::kSlower: return "slower";
    case Verdict::kFaster: return "faster";
    case Verdict::kWithinNoise: return "within noise";
    case Verdict::kNone: break;
  }
  return "";
}

json StageDocument(const StageComparison& c) {
  auto number = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  std::string reason = !c.differs.empty() ? c.differs : !c.change ? "a run has no score" : c.notJudged;
  return {{"compared", c.Compared()},
          {"judged", c.Judged()},
          {"scoreA", number(c.scoreA)},
          {"scoreB", number(c.scoreB)},
          {"percent", number(c.change)},
          {"interval95", c.interval ? json::array({c.interval->low, c.interval->high}) : json(nullptr)},
          {"verdict", c.Judged() ? json(VerdictText(c.verdict)) : json(nullptr)},
          {"runToRun", c.spread && c.Judged() ? json{{"runs", c.spread->runs}, {"spreadPercent", c.spread->sd * 100.0}}
                                              : json(nullptr)},
          {"reason", reason.empty() ? json(nullptr) : json(reason)}};
}

json RunJson(const json& doc, std::optional<int64_t> id) {
  return {{"id", id ? json(*id) : json(nullptr)}, {"time", doc["time"]}};
}

}  // namespace

std::string ConfigurationOf(const json& doc) {
  const json& m = doc["machine"];
  const json& s = doc["settings"];
  return m["cpuModel"].get<std::string>() + "|" + std::to_string(m["logicalCores"].get<int64_t>()) + "|" +
         AdapterName(doc) + "|" + DriverText(doc) + "|" + (s["singleThreaded"].get<bool>() ? "1" : "0") + "|" +
         std::to_string(s["workers"].get<int64_t>());
}

StageComparison CompareStage(const json& a, const std::string& nameA, const json& b, const std::string& nameB,
                             const char* stage, const std::optional<RunSpread>& spread) {
  StageComparison c;
  if (a[stage]["score"].is_number()) c.scoreA = a[stage]["score"].get<double>();
  if (b[stage]["score"].is_number()) c.scoreB = b[stage]["score"].get<double>();
  c.singleA = a["settings"]["singleThreaded"].get<bool>();
  c.singleB = b["settings"]["singleThreaded"].get<bool>();
  c.differs = StageDiffers(a, b, stage);
  if (!c.differs.empty() || !c.scoreA || !c.scoreB || !(*c.scoreA > 0)) return c;
  c.change = (*c.scoreB - *c.scoreA) / *c.scoreA * 100.0;
  const bool widened = spread && spread->runs >= 3;
  c.interval = ScoreChange(StageBasis(a, stage), StageBasis(b, stage), widened ? spread : std::nullopt);
  if (c.interval) c.interval->percent = *c.change;
  if (std::string why = Spoiled(a, stage, nameA); !why.empty()) {
    c.notJudged = why;
  } else if (why = Spoiled(b, stage, nameB); !why.empty()) {
    c.notJudged = why;
  } else if (!c.interval) {
    c.notJudged = "too few slices for an interval";
  }
  if (!c.notJudged.empty()) return c;
  if (widened) c.spread = spread;
  const bool sure = c.interval->low > 0.0 || c.interval->high < 0.0;
  if (sure && std::fabs(*c.change) >= kNoiseFloorPercent) {
    c.verdict = *c.change < 0 ? Verdict::kSlower : Verdict::kFaster;
  } else {
    c.verdict = Verdict::kWithinNoise;
  }
  return c;
}

std::string ComparisonLine(const char* label, const StageComparison& c, const std::string& nameA, bool warningsA,
                           const std::string& nameB, bool warningsB) {
  if (!c.differs.empty()) return std::string(label) + ": not compared: " + c.differs;
  std::string line = std::string(label) + ": " + ScoreText(c.scoreA, c.singleA) + " vs " + ScoreText(c.scoreB, c.singleB);
  if (!c.change) return line + ", no comparison (a run has no score)";
  line += ", " + Signed(*c.change);
  if (c.interval) line += " (" + Signed(c.interval->low) + " to " + Signed(c.interval->high) + ")";
  if (!c.Judged()) return line + ", not judged: " + c.notJudged;
  line += std::string(", ") + VerdictText(c.verdict) + "; " + SpreadText(c);
  if (warningsA && warningsB) {
    line += "; both runs carry warnings";
  } else if (warningsA || warningsB) {
    line += "; " + (warningsA ? nameA : nameB) + " carries warnings";
  }
  return line;
}

namespace {

void StageLines(const json& a, const std::string& nameA, const json& b, const std::string& nameB,
                const StageComparison (&stages)[2], std::vector<std::string>* lines) {
  const bool wa = HasWarnings(a), wb = HasWarnings(b);
  lines->push_back(ComparisonLine("GPU", stages[0], nameA, wa, nameB, wb));
  lines->push_back(ComparisonLine("CPU", stages[1], nameA, wa, nameB, wb));
}

}  // namespace

std::vector<std::string> ComparisonLines(const json& a, const std::string& nameA, const json& b,
                                         const std::string& nameB, const RunToRun& spreads) {
  const StageComparison stages[2] = {CompareStage(a, nameA, b, nameB, "gpu", spreads.stage[0]),
                                     CompareStage(a, nameA, b, nameB, "cpu", spreads.stage[1])};
  std::vector<std::string> lines;
  StageLines(a, nameA, b, nameB, stages, &lines);
  return lines;
}

Comparison CompareDocuments(const json& a, std::optional<int64_t> idA, const std::string& nameA, const json& b,
                            std::optional<int64_t> idB, const std::string& nameB, std::optional<double> failIfSlower,
                            const RunToRun& spreads) {
  Comparison c;
  c.stages[0] = CompareStage(a, nameA, b, nameB, "gpu", spreads.stage[0]);
  c.stages[1] = CompareStage(a, nameA, b, nameB, "cpu", spreads.stage[1]);
  const StageComparison(&stages)[2] = c.stages;
  const char* labels[2] = {"GPU", "CPU"};
  const char* keys[2] = {"gpu", "cpu"};
  std::string head = nameA + " (" + platform::LocalTimeText(a["time"].get<std::string>()) + ") against " + nameB +
                     " (" + platform::LocalTimeText(b["time"].get<std::string>()) + "):";
  head[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(head[0])));
  c.lines.push_back(head);
  StageLines(a, nameA, b, nameB, stages, &c.lines);
  json stageDocs = json::object();
  for (int i = 0; i < 2; ++i) stageDocs[keys[i]] = StageDocument(stages[i]);
  if (failIfSlower) {
    std::string slower, uncompared;
    for (int i = 0; i < 2; ++i) {
      const StageComparison& s = stages[i];
      if (!s.Compared()) {
        if (uncompared.empty()) {
          uncompared = std::string(labels[i]) + " was not compared (" +
                       (s.differs.empty() ? std::string("a run has no score") : s.differs) +
                       "), so the gate cannot pass it";
        }
      } else if (!s.Judged()) {
        if (uncompared.empty()) {
          uncompared = std::string(labels[i]) + " was not judged (" + s.notJudged + "), so the gate cannot pass it";
        }
      } else if (s.verdict == Verdict::kSlower && s.interval->high < -*failIfSlower && slower.empty()) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "%s is %.1f%% slower in %s than in %s (95%%: %.1f%% to %.1f%% slower), more than %g%% "
                      "throughout",
                      labels[i], -*s.change, nameB.c_str(), nameA.c_str(), -s.interval->high, -s.interval->low,
                      *failIfSlower);
        slower = text;
      }
    }
    if (!slower.empty()) {
      c.gate = {Outcome::kSlower, slower};
    } else if (!uncompared.empty()) {
      c.gate = {Outcome::kNotCompared, uncompared};
    }
  }
  c.document = {{"schemaVersion", 2},
                {"a", RunJson(a, idA)},
                {"b", RunJson(b, idB)},
                {"stages", stageDocs},
                {"failIfSlower", failIfSlower ? json(*failIfSlower) : json(nullptr)},
                {"exitStatus", static_cast<int>(c.gate.outcome)}};
  return c;
}
