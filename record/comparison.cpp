#include "record/comparison.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "measure/conditions.h"
#include "platform/system/time_text.h"
#include "record/score_text.h"

using json = nlohmann::ordered_json;

namespace {

std::string AdapterName(const RunDocument& doc) { return doc.adapterName.value_or("no adapter"); }

std::string DriverText(const RunDocument& doc) { return doc.driver.value_or(""); }

const char* Threading(bool single) { return single ? "single-threaded" : "multi-threaded"; }

}  // namespace

// The threading changes how the graphics device is made, so it counts for
// both stages.
std::string StageDiffers(const RunDocument& a, const RunDocument& b, const char* stage) {
  const bool singleA = a.singleThreaded;
  const bool singleB = b.singleThreaded;
  if (std::string(stage) == "cpu") {
    const int workersA = a.workers;
    const int workersB = b.workers;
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
std::string Spoiled(const RunDocument& doc, const char* stage, const std::string& name) {
  if (!doc.hasConditions) return {};  // written before conditions were
  const std::optional<double> share = doc.Stage(stage).otherCpuShare;
  if (share && *share > kBusyShare) {
    return "the machine was busy during " + name + " (" + Percent(*share) + " used by other programs)";
  }
  if (doc.throttleEvents && *doc.throttleEvents > 0) {
    const int64_t times = *doc.throttleEvents;
    return "the processor was throttled for heat during " + name + " (" + std::to_string(times) +
           (times == 1 ? " time)" : " times)");
  }
  return {};
}

bool HasWarnings(const RunDocument& doc) { return !doc.warnings.empty(); }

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

json RunJson(const RunDocument& doc, std::optional<int64_t> id) {
  return {{"id", id ? json(*id) : json(nullptr)}, {"time", doc.time}};
}

}  // namespace

std::string ConfigurationOf(const RunDocument& doc) {
  return doc.cpuModel + "|" + std::to_string(doc.logicalCores) + "|" + AdapterName(doc) + "|" + DriverText(doc) +
         "|" + (doc.singleThreaded ? "1" : "0") + "|" + std::to_string(doc.workers);
}

StageComparison CompareStage(const RunDocument& a, const std::string& nameA, const RunDocument& b,
                             const std::string& nameB, const char* stage, const std::optional<RunSpread>& spread) {
  StageComparison c;
  c.scoreA = a.Stage(stage).score;
  c.scoreB = b.Stage(stage).score;
  c.singleA = a.singleThreaded;
  c.singleB = b.singleThreaded;
  c.differs = StageDiffers(a, b, stage);
  if (!c.differs.empty() || !c.scoreA || !c.scoreB || !(*c.scoreA > 0)) return c;
  c.change = (*c.scoreB - *c.scoreA) / *c.scoreA * 100.0;
  const bool widened = spread && spread->runs >= 3;
  c.interval = ScoreChange(a.Stage(stage).Basis(), b.Stage(stage).Basis(), widened ? spread : std::nullopt);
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

void StageLines(const RunDocument& a, const std::string& nameA, const RunDocument& b, const std::string& nameB,
                const StageComparison (&stages)[2], std::vector<std::string>* lines) {
  const bool wa = HasWarnings(a), wb = HasWarnings(b);
  lines->push_back(ComparisonLine("GPU", stages[0], nameA, wa, nameB, wb));
  lines->push_back(ComparisonLine("CPU", stages[1], nameA, wa, nameB, wb));
}

}  // namespace

std::vector<std::string> ComparisonLines(const RunDocument& a, const std::string& nameA, const RunDocument& b,
                                         const std::string& nameB, const RunToRun& spreads) {
  const StageComparison stages[2] = {CompareStage(a, nameA, b, nameB, "gpu", spreads.stage[0]),
                                     CompareStage(a, nameA, b, nameB, "cpu", spreads.stage[1])};
  std::vector<std::string> lines;
  StageLines(a, nameA, b, nameB, stages, &lines);
  return lines;
}

Comparison CompareDocuments(const RunDocument& a, std::optional<int64_t> idA, const std::string& nameA,
                            const RunDocument& b, std::optional<int64_t> idB, const std::string& nameB, std::optional<double> failIfSlower,
                            const RunToRun& spreads) {
  Comparison c;
  c.stages[0] = CompareStage(a, nameA, b, nameB, "gpu", spreads.stage[0]);
  c.stages[1] = CompareStage(a, nameA, b, nameB, "cpu", spreads.stage[1]);
  const StageComparison(&stages)[2] = c.stages;
  const char* labels[2] = {"GPU", "CPU"};
  const char* keys[2] = {"gpu", "cpu"};
  std::string head = nameA + " (" + platform::LocalTimeText(a.time) + ") against " + nameB + " (" +
                     platform::LocalTimeText(b.time) + "):";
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
