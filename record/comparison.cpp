/*
 * Sets two sides of benchmark runs against each other, stage by stage, with B judged against A.
 * CompareStage does the reckoning: it refuses stages measured under different settings, takes each
 * side's geometric mean, and ends with either a verdict or the reason there is none.
 * ComparisonLines turns the results into text alone, while CompareSides adds a heading, a JSON
 * document and an optional gate, all drawn from the same two results. A side's first run stands
 * for the settings of the whole side.
 */
#include "record/comparison.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

#include "measure/conditions.h"
#include "platform/system/time_text.h"
#include "record/score_text.h"

using json = nlohmann::ordered_json;

namespace {

std::string AdapterName(const RunDocument& doc) { return doc.adapterName.value_or("no adapter"); }

std::string DriverText(const RunDocument& doc) { return doc.driver.value_or(""); }

const char* Threading(bool single) { return single ? "single-threaded" : "multi-threaded"; }

}  // namespace

namespace {

std::string Workers(int n) { return std::to_string(n) + (n == 1 ? " worker" : " workers"); }

// What `a` and `b` measured differently in a stage, each one's side ("12
// workers", "1 worker"); both empty when they measured the same. The
// threading changes how the graphics device is made, so it counts for
// both stages.
std::pair<std::string, std::string> Difference(const RunDocument& a, const RunDocument& b, Stage stage) {
  // Each stage looks only at what bears on it: the worker count for the processor, adapter and
  // driver for the graphics device. The first difference found is the one reported, so a changed
  // adapter hides a changed driver.
  if (stage == Stage::kCpu) {
    if (a.workers != b.workers) return {Workers(a.workers), Workers(b.workers)};
  } else {
    if (AdapterName(a) != AdapterName(b)) return {AdapterName(a), AdapterName(b)};
    // The word "driver" keeps both halves non-empty even when one run names no driver;
    // StageDiffers takes an empty first half to mean no difference.
    if (DriverText(a) != DriverText(b)) return {"driver " + DriverText(a), "driver " + DriverText(b)};
  }
  if (a.singleThreaded != b.singleThreaded) return {Threading(a.singleThreaded), Threading(b.singleThreaded)};
  return {};
}

}  // namespace

std::string StageDiffers(const RunDocument& a, const RunDocument& b, Stage stage) {
  const auto [one, other] = Difference(a, b, stage);
  return one.empty() ? std::string() : one + " against " + other;
}

ComparedSide ComparedSide::One(RunDocument run, std::string name, std::optional<int64_t> id) {
  ComparedSide side;
  // Copied here before the next line moves `name` away.
  side.runNames = {name};
  side.name = std::move(name);
  side.runs.push_back(std::move(run));
  // Without an id the list stays empty, and SideJson writes a null "id".
  if (id) side.ids.push_back(*id);
  return side;
}

namespace {

std::string Percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", share * 100.0);
  return text;
}

// What spoiled `stage` of a run for judging: its own threads kept waiting
// for a processor (other programs' share where that was not read), or
// throttling; empty when nothing did.
std::string Spoiled(const RunDocument& doc, Stage stage, const std::string& name) {
  if (!doc.hasConditions) return {};  // written before conditions were
  const DocumentStage& s = doc.Of(stage);
  // Once a run's own waiting was read it alone decides about a busy machine: a high share used by
  // other programs is then no objection if this run's threads were not kept waiting.
  if (s.ownWaitShare) {
    if (*s.ownWaitShare > kBusyWait) {
      return "the machine was busy during " + name + " (its threads waited for a processor " +
             Percent(*s.ownWaitShare) + " of their time)";
    }
  } else if (s.otherCpuShare && *s.otherCpuShare > kBusyShare) {
    return "the machine was busy during " + name + " (" + Percent(*s.otherCpuShare) + " used by other programs)";
  }
  // The count belongs to the run, not to a stage, so a throttled run counts against both.
  if (doc.throttleEvents && *doc.throttleEvents > 0) {
    const int64_t times = *doc.throttleEvents;
    return "the processor was throttled for heat during " + name + " (" + std::to_string(times) +
           (times == 1 ? " time)" : " times)");
  }
  return {};
}

// Whether a run's stage kept fewer than half the slices it was to time
// (stopped early, or many rejected): too thin to judge. Empty when not.
std::string Thin(const RunDocument& doc, Stage stage, const std::string& name) {
  const ScoreBasis basis = doc.Of(stage).Basis();
  int kept = 0;
  for (const KeptSamples& k : basis.kept) {
    for (bool one : k) kept += one ? 1 : 0;
  }
  // The plan is a fixed number of slices for each series. Of 20 planned, 10 kept are enough and 9
  // are too thin; a stage that planned none draws no complaint here.
  const int planned = kSlicesPerSeries * static_cast<int>(basis.series.size());
  if (planned == 0 || kept * 2 >= planned) return {};
  return name + " kept " + std::to_string(kept) + " of its " + std::to_string(planned) + " slices";
}

bool HasWarnings(const ComparedSide& side) {
  for (const RunDocument& run : side.runs) {
    if (!run.warnings.empty()) return true;
  }
  return false;
}

// "+4.3%" or "−20.0%", with a true minus sign.
std::string Signed(double percent) {
  char text[32];
  // What rounds to nothing is no change, whichever side of 0 it lies.
  std::snprintf(text, sizeof text, "%+.1f%%", std::fabs(percent) < 0.05 ? 0.0 : percent);
  std::string s = text;
  if (s[0] == '-') s.replace(0, 1, "\u2212");
  return s;
}

std::string Runs(int n) { return std::to_string(n) + (n == 1 ? " run" : " runs"); }

std::string SpreadText(const StageComparison& c, const std::string& nameA, const std::string& nameB) {
  std::string text = "run-to-run spread";
  const char* separator = " ";
  char number[32];
  // B comes first, as in ComparisonLine, and a side without a spread is passed over; the separator
  // changes to a comma only after a side has been written.
  for (const auto& [spread, name] : {std::pair{c.spreadB, &nameB}, std::pair{c.spreadA, &nameA}}) {
    if (!spread) continue;
    // Spreads are held as logarithms, and expm1 turns them into a relative size: 0.02 prints as
    // 2.0%.
    std::snprintf(number, sizeof number, "%.1f%%", std::expm1(*spread) * 100.0);
    text += separator + std::string(number) + " in " + *name;
    separator = ", ";
  }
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
  auto spread = [](const std::optional<double>& v) { return v ? json(std::expm1(*v) * 100.0) : json(nullptr); };
  // The most basic obstacle is given first: differing settings, then a missing score, then what
  // kept a comparable stage from being judged. CompareStage leaves `change` unset only in the
  // first two cases.
  std::string reason = !c.differs.empty() ? c.differs : !c.change ? "a run has no score" : c.notJudged;
  return {{"compared", c.Compared()},
          {"judged", c.Judged()},
          {"runsA", c.runsA},
          {"runsB", c.runsB},
          {"scoreA", number(c.scoreA)},
          {"scoreB", number(c.scoreB)},
          {"percent", number(c.change)},
          {"interval95", c.interval ? json::array({c.interval->low, c.interval->high}) : json(nullptr)},
          {"verdict", c.Judged() ? json(VerdictText(c.verdict)) : json(nullptr)},
          {"spreadPercentA", spread(c.spreadA)},
          {"spreadPercentB", spread(c.spreadB)},
          {"reason", reason.empty() ? json(nullptr) : json(reason)}};
}

json SideJson(const ComparedSide& side) {
  // May be shorter than the side's runs, since a run can come without an id; "runs" therefore
  // counts the runs themselves.
  json ids = json::array();
  for (int64_t id : side.ids) ids.push_back(id);
  const std::optional<Repetition>& set = side.First().repetition;
  return {{"id", side.ids.empty() ? json(nullptr) : json(side.ids.front())},
          {"time", side.First().time},
          {"set", set ? json(set->set) : json(nullptr)},
          {"runs", static_cast<int64_t>(side.runs.size())},
          {"ids", ids}};
}

// A side's scored runs in a stage: scores, and how far each could be off
// through its own slices.
struct StageScores {
  std::vector<double> scores;
  std::vector<double> ownHalfWidths;
  // About the first, so that runs of one score give it to the digit.
  double GeometricMean() const {
    // Needs at least one score, which CompareStage checks before calling. Scores of 100 and 121
    // give 100 * exp(ln(1.21) / 2) = 110; equal scores make the sum exactly 0.
    double sum = 0.0;
    for (double s : scores) sum += std::log(s / scores.front());
    return scores.front() * std::exp(sum / static_cast<double>(scores.size()));
  }
  // The own uncertainty of the side's mean logarithm.
  double OwnHalfWidth() const {
    // Errors of separate runs add as squares, and the mean divides them by the count: 0.03 and
    // 0.04 give 0.05 / 2 = 0.025.
    double squares = 0.0;
    for (double h : ownHalfWidths) squares += h * h;
    return std::sqrt(squares) / static_cast<double>(ownHalfWidths.size());
  }
};

StageScores ScoresOf(const ComparedSide& side, Stage stage) {
  StageScores out;
  for (const RunDocument& run : side.runs) {
    const DocumentStage& s = run.Of(stage);
    // The mean takes logarithms, so a score must be finite and above 0; written as a negation, the
    // test also turns NaN away. A run left out here still counts in runsA or runsB.
    if (!s.score || !(*s.score > 0.0) || !std::isfinite(*s.score)) continue;
    out.scores.push_back(*s.score);
    out.ownHalfWidths.push_back(::OwnHalfWidth(*s.score, s.interval, s.Basis().robustMean));
  }
  return out;
}

}  // namespace

// A key that is equal only for runs of the same settings. It takes in the processor model and core
// count, which Difference does not look at, and uses the same fallbacks for a missing adapter or
// driver.
std::string ConfigurationOf(const RunDocument& doc) {
  return doc.cpuModel + "|" + std::to_string(doc.logicalCores) + "|" + AdapterName(doc) + "|" + DriverText(doc) +
         "|" + (doc.singleThreaded ? "1" : "0") + "|" + std::to_string(doc.workers);
}

// Works in steps and returns when the next would have no basis. A change needs matching settings
// and a score on both sides, an interval needs more than one scored run on at least one side, and
// a verdict needs an interval and no run that was spoiled or thin.
StageComparison CompareStage(const ComparedSide& a, const ComparedSide& b, Stage stage) {
  StageComparison c;
  c.runsA = static_cast<int>(a.runs.size());
  c.runsB = static_cast<int>(b.runs.size());
  c.singleA = a.First().singleThreaded;
  c.singleB = b.First().singleThreaded;
  for (const RunDocument& run : a.runs) c.stoppedA = c.stoppedA || run.Of(stage).stopped;
  for (const RunDocument& run : b.runs) c.stoppedB = c.stoppedB || run.Of(stage).stopped;
  const StageScores sa = ScoresOf(a, stage), sb = ScoresOf(b, stage);
  if (!sa.scores.empty()) c.scoreA = sa.GeometricMean();
  if (!sb.scores.empty()) c.scoreB = sb.GeometricMean();
  // A lone run without a score shows as one: "N/A".
  if (c.runsA == 1) c.scoreA = a.First().Of(stage).score;
  if (c.runsB == 1) c.scoreB = b.First().Of(stage).score;
  // B is passed first so that the text reads as B against A; the tie below relies on the same
  // order to put each half with its side.
  c.differs = StageDiffers(b.First(), a.First(), stage);
  std::tie(c.differsB, c.differsA) = Difference(b.First(), a.First(), stage);
  if (!c.differs.empty() || sa.scores.empty() || sb.scores.empty()) return c;
  // From 100 to 90 is -10. This plain figure gives way further down to the interval's own
  // percentage, so that the change and its bounds come from one calculation.
  c.change = (*c.scoreB - *c.scoreA) / *c.scoreA * 100.0;
  c.spreadA = RunToRunSpread(sa.scores);
  c.spreadB = RunToRunSpread(sb.scores);
  // One spoiled or thin run is enough to leave the stage unjudged. A's runs are looked at before
  // B's, and the search ends at the first reason, so only that run is named.
  for (const ComparedSide* side : {&a, &b}) {
    for (size_t i = 0; i < side->runs.size() && c.notJudged.empty(); ++i) {
      c.notJudged = Spoiled(side->runs[i], stage, side->runNames[i]);
      if (c.notJudged.empty()) c.notJudged = Thin(side->runs[i], stage, side->runNames[i]);
    }
  }
  if (sa.scores.size() == 1 && sb.scores.size() == 1) {
    c.oneRunEach = true;
    // A specific reason already found is kept in preference to the general one.
    if (c.notJudged.empty()) c.notJudged = kOneRunEach;
    return c;
  }
  // The two sides' own uncertainties are independent, so they combine as the root of their
  // squares: 0.006 and 0.008 give 0.01.
  c.interval = SetChange(sa.scores, sb.scores, std::hypot(sa.OwnHalfWidth(), sb.OwnHalfWidth()));
  if (c.interval) c.change = c.interval->percent;
  // The interval is already stored, so an unjudged stage can still show it.
  if (!c.notJudged.empty() || !c.interval) return c;
  // The whole interval must lie on one side of 0: -5 to -1 does, -5 to +1 does not. Even a sure
  // change counts as noise while it is smaller than kNoiseFloorPercent.
  const bool sure = c.interval->low > 0.0 || c.interval->high < 0.0;
  if (sure && std::fabs(*c.change) >= kNoiseFloorPercent) {
    c.verdict = *c.change < 0 ? Verdict::kSlower : Verdict::kFaster;
  } else {
    c.verdict = Verdict::kWithinNoise;
  }
  return c;
}

// Says as much as the result supports and stops there: differing settings without scores, scores
// without a change, a change without a verdict, or the full line. Warnings are mentioned only on
// the full line.
std::string ComparisonLine(const char* label, const StageComparison& c, const std::string& nameA, bool warningsA,
                           const std::string& nameB, bool warningsB) {
  // Side B, the one judged, first: the change's sign is B's against A.
  const std::string runs = Runs(c.runsB) + " vs " + std::to_string(c.runsA);
  if (!c.differs.empty()) {
    return std::string(label) + ": not compared (" + runs + "): " + c.differsB + " in " + nameB + " against " +
           c.differsA + " in " + nameA;
  }
  const char* stopped = " (stopped)";
  std::string line = std::string(label) + ": " + nameB + " " + ScoreText(c.scoreB, c.singleB) +
                     (c.stoppedB ? stopped : "") + " vs " + nameA + " " + ScoreText(c.scoreA, c.singleA) +
                     (c.stoppedA ? stopped : "") + " (" + runs + ")";
  if (!c.change) return line + ", no comparison (a run has no score)";
  line += ", " + Signed(*c.change);
  if (c.interval) line += " (" + Signed(c.interval->low) + " to " + Signed(c.interval->high) + ")";
  if (!c.Judged()) return line + ", not judged: " + c.notJudged;
  line += std::string(", ") + VerdictText(c.verdict) + "; " + SpreadText(c, nameA, nameB);
  if (warningsA && warningsB) {
    line += "; both sides carry warnings";
  } else if (warningsA || warningsB) {
    // "runs 4–6 carry", "this set carries".
    const std::string& name = warningsA ? nameA : nameB;
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    line += "; " + name + (name.rfind("runs ", 0) == 0 ? " carry warnings" : " carries warnings");
  }
  return line;
}

namespace {

// Expects the graphics stage at index 0 and the processor stage at index 1, as both callers fill
// it.
void StageLines(const ComparedSide& a, const ComparedSide& b, const StageComparison (&stages)[2],
                std::vector<std::string>* lines) {
  const bool wa = HasWarnings(a), wb = HasWarnings(b);
  lines->push_back(ComparisonLine(StageLabel(Stage::kGpu), stages[0], a.name, wa, b.name, wb));
  lines->push_back(ComparisonLine(StageLabel(Stage::kCpu), stages[1], a.name, wa, b.name, wb));
}

}  // namespace

std::vector<std::string> ComparisonLines(const ComparedSide& a, const ComparedSide& b) {
  const StageComparison stages[2] = {CompareStage(a, b, Stage::kGpu), CompareStage(a, b, Stage::kCpu)};
  std::vector<std::string> lines;
  StageLines(a, b, stages, &lines);
  return lines;
}

// Without `failIfSlower` the gate keeps its initial value, and that is what "exitStatus" reports.
Comparison CompareSides(const ComparedSide& a, const ComparedSide& b, std::optional<double> failIfSlower) {
  Comparison c;
  c.stages[0] = CompareStage(a, b, Stage::kGpu);
  c.stages[1] = CompareStage(a, b, Stage::kCpu);
  const StageComparison(&stages)[2] = c.stages;
  std::string head = b.name + " (" + platform::LocalTimeText(b.First().time) + ") against " + a.name + " (" +
                     platform::LocalTimeText(a.First().time) + "):";
  // toupper is undefined for negative values, which a plain char can hold for bytes outside ASCII.
  head[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(head[0])));
  c.lines.push_back(head);
  StageLines(a, b, stages, &c.lines);
  json stageDocs = json::object();
  // Pairs the two arrays by index, so kStages has to keep the order in which the stages were
  // filled above.
  for (int i = 0; i < 2; ++i) stageDocs[StageKey(kStages[i])] = StageDocument(stages[i]);
  if (failIfSlower) {
    // Both are gathered over the two stages before the gate is set, because a proven slowdown
    // outranks a stage that could not be compared or judged, whichever comes first. Within each
    // kind the first stage's message stays.
    std::string slower, uncompared;
    for (int i = 0; i < 2; ++i) {
      const StageComparison& s = stages[i];
      if (!s.Compared()) {
        if (uncompared.empty()) {
          uncompared = std::string(StageLabel(kStages[i])) + " was not compared (" +
                       (s.differs.empty() ? std::string("a run has no score") : s.differs) +
                       "), so the gate cannot pass it";
        }
      } else if (!s.Judged()) {
        if (uncompared.empty()) {
          // Under a limit, a missing verdict is not a pass.
          uncompared = std::string(StageLabel(kStages[i])) + " was not judged (" + s.notJudged + "), so the gate cannot pass it";
        }
      } else if (s.verdict == Verdict::kSlower && -*s.change > *failIfSlower && slower.empty()) {
        // Judged slower (its interval lies below 0) and slower by more than
        // allowed: a second set of runs would confirm the first and, more
        // often than not, the second.
        char text[240];
        // The bounds are negated and change places, so that the smaller slowdown comes first: an
        // interval of -8 to -3 reads "3.0% to 8.0% slower". snprintf cuts the message short if
        // long names overfill the buffer.
        std::snprintf(text, sizeof text,
                      "%s is %.1f%% slower in %s than in %s (95%%: %.1f%% to %.1f%% slower), more than %g%%",
                      StageLabel(kStages[i]), -*s.change, b.name.c_str(), a.name.c_str(), -s.interval->high, -s.interval->low,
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
  // "exitStatus" is the outcome's numeric value, so renumbering Outcome would change what readers
  // of the document see.
  c.document = {{"schemaVersion", 3},
                {"a", SideJson(a)},
                {"b", SideJson(b)},
                {"stages", stageDocs},
                {"failIfSlower", failIfSlower ? json(*failIfSlower) : json(nullptr)},
                {"exitStatus", static_cast<int>(c.gate.outcome)}};
  return c;
}
