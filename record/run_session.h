// What happens to runs once they have ended, for both front ends: which run
// is shown, keeping, saving, importing, forgetting and comparing, and the
// texts of scores, kept runs and comparisons. The dialog and the console
// pass notes on and draw what the session says; only the session reaches
// the run history.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/run_history.h"
#include "platform/system/files.h"
#include "record/comparison.h"
#include "record/outcome.h"
#include "record/run_document.h"
#include "record/run_record.h"
#include "record/score_text.h"
#include "record/stage_pace.h"

// One kept run in a trend: when, on what, and each stage's score with its
// interval (index 0 the GPU stage, 1 the CPU stage).
struct TrendPoint {
  int64_t id = 0;
  std::string time;
  std::string configuration;  // machine, adapter and settings: runs alike in these form one series
  std::string driver;         // name and version; empty without an adapter
  bool stopped = false;       // its scores rest on the slices before a stop
  std::optional<double> score[2];
  std::optional<double> low[2];
  std::optional<double> high[2];
};

class RunSession {
 public:
  // `clock`: what the stage's pace is read by, in milliseconds; the process
  // clock when null.
  explicit RunSession(std::string historyPath = DefaultHistoryPath(), int32_t (*clock)() = nullptr);

  // A run: begun, fed with its stages' notes, finished, each with what the
  // front end read from the machine then (RunRecord says what).
  void Begin(RunStart start);
  void Take(const RunNote& note, const std::optional<platform::ProcessorTimes>& times = std::nullopt);
  void Finish(const std::optional<platform::PowerState>& power = std::nullopt);

  bool Running() const { return current_.running; }
  // Milliseconds by the session's clock.
  int32_t Now() const;
  // While a run goes on: "GPU stage about 1:23 left", from the pace of the
  // stage's slices; else, and before the stage's first slice, "".
  std::string StageLeft() const;
  // The same time left alone, "1:23"; "" where StageLeft says nothing.
  std::string TimeLeft() const;
  // Whole seconds since the run going on began; for a run that ended, the
  // time it took.
  int64_t ElapsedSeconds() const;
  // The last run that ended; null before the first has.
  const RunRecord* Finished() const { return finished_ ? &*finished_ : nullptr; }
  // The runs of its set that ended so far, itself last; it alone when it
  // belongs to no set.
  const std::vector<RunRecord>& FinishedSet() const { return finishedSet_; }
  // What the window shows: the run going on, else the last that ended.
  const RunRecord* Shown() const;

  // Keep and Save act on the last run that ended; while another runs, that
  // is the previous run, and their texts say so. Keep keeps the whole set
  // the last run belongs to, as far as it has run.
  bool CanKeep() const;
  bool CanSave() const { return finished_.has_value(); }
  // The id the last run that ended was kept as, once it is.
  std::optional<int64_t> FinishedKeptAs() const { return finishedKeptAs_; }
  std::string KeepText() const;
  // Once the last run that ended (and its set) is kept: "Kept as run 5",
  // "Kept as runs 4–6"; else "".
  std::string KeptText() const;
  // `label`: the action's own name ("Save Results..." or "Save...").
  std::string SaveText(const std::string& label) const;
  // Before a run the user asked to keep: the history can take it. Refused
  // with the reason when not; may make the history.
  Said CheckCanKeep();
  // Keeps the last run that ended, and the runs of its set before it; says
  // "kept as run N in PATH" ("as runs 4–6"). When the history fails, the
  // document goes to a file beside it (or in the working folder), which the
  // message names: nothing asked to be kept is lost.
  Said KeepFinished();
  Said SaveFinished(const std::string& path) const;
  // As SaveFinished, to a file checked before, but a document that cannot
  // be written there goes to the file the history would have set it aside
  // in, which the message names: for a run nobody will see again.
  Said SaveFinishedOrSetAside(platform::CheckedFile& file) const;
  // Sets the run that ended aside, where a run that could not be kept goes,
  // after `fault` kept it from where it was meant to go.
  Said SetAsideFinished(const std::string& fault) const;
  // Keeps `record`, a run the caller ran (the console's --keep).
  Said Keep(const RunRecord& record, int64_t* id = nullptr);

  // Reads the kept runs from the history, without changing it: when a view
  // opens, and by KeepFinished once it has kept a run. Nothing else reads
  // them, so that drawing a view during a run never opens the history.
  // At most the newest kListedKeptRuns.
  void ReadKeptRuns();
  static constexpr int64_t kListedKeptRuns = 100;
  // Kept runs to compare the shown run with, newest first, as last read;
  // never the shown run itself. `error`: why the last reading failed.
  std::vector<HistoryEntry> ComparableRuns(std::string* error = nullptr) const;
  // The kept run to draw and compare beside the shown one, by id; none
  // with nullopt. Refused when it cannot be read.
  Said Choose(std::optional<int64_t> id);
  std::optional<int64_t> Chosen() const { return chosen_; }
  // The chosen run as read when it was chosen; empty with none chosen.
  const RunDocument& ChosenRun() const { return chosenRun_; }
  // "Against run 1 (time):" and the two stage lines, for the shown run;
  // empty when nothing is chosen.
  std::vector<std::string> AgainstChosen() const;
  // Which stages of the chosen run were measured as the shown run's, and
  // so are drawn beside them; both with no run shown.
  PastAlike ChosenAlike() const;
  // Kept run `idText` as a side of a comparison: the whole set it was
  // repeated in, or the run alone. No spread is borrowed from runs of
  // other sets, however alike.
  Said KeptSide(const std::string& idText, ComparedSide* side) const;

  // The console's actions on the history.
  // `limit` and `since` as RunHistory::List takes them.
  Said List(std::vector<HistoryEntry>* entries, int64_t limit = 0, const std::string& since = {}) const;
  // The same runs as points of a trend, oldest first: at most kMostDrawn,
  // spread evenly over them, with how many were listed in `listedRuns`.
  static constexpr size_t kMostDrawn = 2000;
  Said Trend(std::vector<TrendPoint>* points, int64_t limit = 0, const std::string& since = {},
             int64_t* listedRuns = nullptr) const;
  Said Show(const std::string& idText, std::string* document) const;
  // Each file is read, checked and kept on its own, one after another, so
  // that any number of them takes the memory of one: a line for each kept
  // (`lines`), a reason for each refused (`refused`). A document already
  // kept is not kept again. Refused when any file was; failed when the
  // history cannot take them (what was kept before that stays kept).
  Said Import(const std::vector<std::string>& files, std::vector<std::string>* lines,
              std::vector<std::string>* refused);
  Said Forget(const std::string& idText);
  Said Compare(const std::string& idA, const std::string& idB, std::optional<double> failIfSlower,
               Comparison* comparison) const;
  // The document of kept run `idText`, read.
  Said KeptRun(const std::string& idText, RunDocument* document) const;

  // Where a run's document goes when the history cannot take it.
  std::string UnkeptPath(const RunRecord& record, bool inWorkingFolder) const;

 private:
  Said KeptDocument(const RunHistory& history, const std::string& idText, std::string* document) const;
  // Writes `text` beside the history, or else in the working folder; the
  // fault, with where the document went.
  Said SetAside(const RunRecord& record, const std::string& text, const std::string& fault) const;

  std::string historyPath_;
  int32_t (*clock_)() = nullptr;
  RunRecord current_;
  StagePace pace_;
  int32_t startMs_ = 0;
  int32_t endMs_ = 0;
  std::optional<RunRecord> finished_;
  std::optional<int64_t> finishedKeptAs_;
  // The runs of the last run's set that ended, itself last, with the ids
  // they were kept as; the last run alone when it belongs to no set.
  std::vector<RunRecord> finishedSet_;
  std::vector<std::optional<int64_t>> finishedSetKept_;
  std::optional<int64_t> chosen_;
  std::vector<HistoryEntry> keptRuns_;
  std::string keptRunsError_;
  RunDocument chosenRun_;
  ComparedSide chosenSide_;
  mutable std::string againstKey_;
  mutable std::vector<std::string> againstLines_;
  mutable PastAlike againstAlike_;
};
