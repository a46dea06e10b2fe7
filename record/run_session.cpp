/*
 * Holds the run in progress, the last finished run with the others of its set, and the kept run
 * chosen for comparison, and carries out the actions on the history file. Begin, Take and Finish
 * must come in that order; Finish copies the current record, so the finished run can still be kept
 * or saved while the next one runs. The history is opened afresh for each action and closed with
 * it. A request that cannot be served is returned as refused, work that broke off as failed, and
 * results that could not be kept are written to a file if possible.
 */
#include "record/run_session.h"

#include <cstdio>
#include <filesystem>

#include "platform/system/clock.h"
#include "platform/system/files.h"
#include "platform/system/time_text.h"
#include "record/derived_figures.h"
#include "record/document_files.h"
#include "record/results_document.h"

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kListHint = "; tarnwell --history lists the kept runs";

Said Refused(std::string message) { return {Outcome::kRefused, std::move(message)}; }
Said Failed(std::string message) { return {Outcome::kFailed, std::move(message)}; }

// A run's id as typed: decimal digits only.
std::optional<int64_t> RunId(const std::string& text) {
  // At most 18 digits, since any such number fits in 64 bits and stoll cannot throw; 19 digits
  // could pass the largest, 9223372036854775807. Leading zeros are let through, so 007 is run 7.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

Said NoSuchRun(const std::string& idText) { return Refused("there is no run " + idText + " in the history" + kListHint); }

// A history that cannot serve a request is found before anything is done,
// so it is refused (exit 2) like any other input; a failure once work has
// begun (keeping a run after it) is said by the caller as a failure.

// The history for reading, or why not, refused: `none` says when there is
// no history yet (every id is unknown then, and nothing is listed).
std::unique_ptr<RunHistory> OpenForReading(const std::string& path, Said* said, bool* none = nullptr) {
  std::error_code ec;
  if (none != nullptr) *none = false;
  if (!std::filesystem::exists(path, ec)) {
    // A path that could not be looked at sets ec and is a fault; only a file surely absent counts
    // as no history yet.
    if (none != nullptr) *none = !ec;
    *said = Refused(ec ? "the run history " + path + " cannot be used: " + ec.message()
                       : "no run has been kept yet (" + path + " does not exist)");
    return nullptr;
  }
  std::string error, notice;
  auto history = RunHistory::Open(path, RunHistory::Access::kRead, &error, &notice);
  if (!history) *said = Refused(error);
  return history;
}

// The history for keeping or forgetting, made first when `create`, or why
// not, refused: it cannot be used, or it is a newer program's file, which
// is only read.
std::unique_ptr<RunHistory> OpenForWriting(const std::string& path, bool create, Said* said) {
  std::string error, notice;
  auto history =
      RunHistory::Open(path, create ? RunHistory::Access::kCreate : RunHistory::Access::kWrite, &error, &notice);
  if (!history) {
    *said = Refused(error);
  } else if (history->ReadOnly()) {
    *said = Refused(notice);
    // Closed here so that callers need only test the pointer: null means refused.
    history.reset();
  }
  return history;
}

// The kept runs, newest first, from a history opened for reading (kept in
// `opened` when given); none when there is no history yet.
Said Listed(const std::string& path, int64_t limit, const std::string& since, std::vector<HistoryEntry>* entries,
            std::unique_ptr<RunHistory>* opened) {
  entries->clear();
  Said said;
  bool none = false;
  auto history = OpenForReading(path, &said, &none);
  // No history yet lists no run.
  if (!history) return none ? Said{} : said;
  std::string error;
  *entries = history->List(&error, limit, since);
  if (!error.empty()) return Failed(error);
  if (opened != nullptr) *opened = std::move(history);
  return {};
}

}  // namespace

RunSession::RunSession(std::string historyPath, int32_t (*clock)())
    : historyPath_(std::move(historyPath)), clock_(clock) {
  // No results file, metrics or picture is ever written over the history.
  platform::GuardFile(historyPath_, "the run history");
  // SQLite keeps these files beside a database, and writing over one could damage the history as
  // much as writing over the file itself.
  for (const char* part : {"-wal", "-shm", "-journal"}) platform::GuardFile(historyPath_ + part, "the run history's journal");
}

// A clock given to the constructor replaces the platform's, which lets the times be driven from
// outside.
int32_t RunSession::Now() const { return clock_ != nullptr ? clock_() : platform::clock(); }

// The finished run and its set are left alone here; Finish decides what becomes of them.
void RunSession::Begin(RunStart start) {
  current_ = RunRecord::Begin(std::move(start));
  pace_ = StagePace{};
  startMs_ = Now();
}

void RunSession::Take(const RunNote& note, const std::optional<platform::ProcessorTimes>& times) {
  current_.Take(note, times);
  // The pace is timed from the moment the note arrives, so notes have to be passed on as they
  // come.
  pace_.Take(note, Now());
}

std::string RunSession::TimeLeft() const { return current_.running ? pace_.Left(Now()) : std::string(); }

std::string RunSession::StageLeft() const {
  const std::string left = TimeLeft();
  if (left.empty()) return {};
  return std::string(StageLabel(pace_.stage())) + " stage about " + left + " left";
}

// Whole seconds, rounded down: 12900 ms gives 12. After the end the count stands still at endMs_.
int64_t RunSession::ElapsedSeconds() const { return ((current_.running ? Now() : endMs_) - startMs_) / 1000; }

void RunSession::Finish(const std::optional<platform::PowerState>& power) {
  current_.Finish(power);
  endMs_ = Now();
  // Must be worked out before finished_ is overwritten below. Runs 1 and 2 of one set gather in
  // finishedSet_; a run made alone, or the first of another set, starts the list anew.
  const bool sameSet = finished_ && current_.repetition && finished_->repetition &&
                       finished_->repetition->set == current_.repetition->set;
  if (!sameSet) {
    finishedSet_.clear();
    finishedSetKept_.clear();
  }
  finishedSet_.push_back(current_);
  // The two lists run in parallel, so entry i tells under which id run i was kept, or that it was
  // not.
  finishedSetKept_.push_back(std::nullopt);
  finished_ = current_;
  finishedKeptAs_.reset();
}

const RunRecord* RunSession::Shown() const {
  if (current_.running) return &current_;
  return Finished();
}

// While a run is in progress keeping and saving apply to the one before it, and the label has to
// say so.
std::string RunSession::KeepText() const {
  return current_.running && finished_ ? "Keep Previous Run in History" : "Keep in History";
}

std::string RunSession::SaveText(const std::string& label) const {
  return current_.running && finished_ ? "Save Previous Results..." : label;
}

std::string RunSession::KeptText() const {
  if (current_.running || CanKeep() || !finishedKeptAs_) return {};
  const std::optional<int64_t>& first = finishedSetKept_.front();
  // A set shows its first and last ids, so ids 4, 5 and 6 read as runs 4–6; a list of one falls
  // through to the single form.
  if (finishedSetKept_.size() > 1 && first && *first != *finishedKeptAs_) {
    return "Kept as runs " + std::to_string(*first) + "\u2013" + std::to_string(*finishedKeptAs_);
  }
  return "Kept as run " + std::to_string(*finishedKeptAs_);
}

bool RunSession::CanKeep() const {
  // One unkept run is enough: when a third run joins a set whose first two were kept, there is
  // something to keep again. With no finished run the list is empty and the answer is no.
  for (const std::optional<int64_t>& kept : finishedSetKept_) {
    if (!kept) return true;
  }
  return false;
}

Said RunSession::KeepFinished() {
  if (!finished_) return Refused("no run has ended yet");
  if (finishedKeptAs_) return Refused("the run is already kept as run " + std::to_string(*finishedKeptAs_));
  std::vector<int64_t> ids;
  Said said;
  for (size_t i = 0; i < finishedSet_.size(); ++i) {
    // Runs kept by an earlier call are passed over, so a second try after a failure takes up at
    // the run that failed.
    if (finishedSetKept_[i]) continue;
    int64_t id = 0;
    said = Keep(finishedSet_[i], &id);
    // Stops at the first failure; ids gained before it stay recorded, and the failure's message is
    // what the caller gets.
    if (!said.Done()) break;
    finishedSetKept_[i] = id;
    ids.push_back(id);
    // A run is never compared with itself.
    if (chosen_ == id) Choose(std::nullopt);
  }
  // Finish has put in at least one entry, so back() is there. The set counts as kept once its last
  // run is, which the in-order loop reaches only after the others.
  if (finishedSetKept_.back()) finishedKeptAs_ = *finishedSetKept_.back();
  if (!ids.empty()) ReadKeptRuns();
  if (said.Done() && ids.size() > 1) {
    said.message = "kept as runs " + std::to_string(ids.front()) + "\u2013" + std::to_string(ids.back()) + " in " +
                   historyPath_;
  }
  return said;
}

Said RunSession::SaveFinished(const std::string& path) const {
  if (!finished_) return Refused("no run has ended yet");
  std::string why;
  if (!platform::WriteFileWhole(path, DocumentText(*finished_), &why)) return Failed("could not write " + path + ": " + why);
  return {};
}

// Opens the history the way Keep does, creating it where there is none, and brings each fault back
// as a refusal, since no work has begun.
Said RunSession::CheckCanKeep() {
  Said said;
  const auto history = OpenForWriting(historyPath_, true, &said);
  if (!history) return Refused(said.message);
  std::string error;
  if (!history->CanWrite(&error)) return Refused(error);
  return {};
}

std::string RunSession::UnkeptPath(const RunRecord& record, bool inWorkingFolder) const {
  const std::string name = UnkeptName(record.time);
  if (inWorkingFolder) return name;
  return (std::filesystem::path(historyPath_).parent_path() / name).string();
}

Said RunSession::Keep(const RunRecord& record, int64_t* idOut) {
  const json doc = ResultsDocument(record);
  const std::string text = DocumentText(doc);
  Said said;
  std::optional<int64_t> id;
  try {
    // The history lives only inside this condition, so it is closed before anything is set aside.
    if (const auto history = OpenForWriting(historyPath_, true, &said)) {
      std::string error;
      id = history->Keep(text, ListedColumnsOf(doc), &error);
      if (!id) said = Failed(error);
    }
  } catch (const std::exception& e) {
    // An exception is turned into an ordinary failure, so the results still reach SetAside below.
    said = Failed(e.what());
  }
  if (id) {
    if (idOut != nullptr) *idOut = *id;
    return {Outcome::kDone, "kept as run " + std::to_string(*id) + " in " + historyPath_};
  }
  // Asked to be kept, so never lost.
  return SetAside(record, text, said.message);
}

// Returns a failure even when the file is written, because the keeping or saving asked for did not
// happen; the message then says where the results are.
Said RunSession::SetAside(const RunRecord& record, const std::string& text, const std::string& fault) const {
  std::string why;
  for (const bool here : {false, true}) {
    const std::string path = UnkeptPath(record, here);
    std::error_code ec;
    // An error here is not looked at: without the folder the write fails, and the working folder
    // is tried next.
    if (!here) std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (platform::WriteFileWhole(path, text, &why)) return Failed(fault + "; the run's results are in " + path);
  }
  return Failed(fault + "; the run's results could not be written anywhere either: " + why);
}

Said RunSession::SetAsideFinished(const std::string& fault) const {
  if (!finished_) return Refused("no run has ended yet");
  return SetAside(*finished_, DocumentText(*finished_), fault);
}

Said RunSession::SaveFinishedOrSetAside(platform::CheckedFile& file) const {
  if (!finished_) return Refused("no run has ended yet");
  const std::string text = DocumentText(*finished_);
  std::string why;
  if (platform::WriteFileWhole(file, text, &why)) return {};
  return SetAside(*finished_, text, "could not write " + file.Path() + ": " + why);
}

void RunSession::ReadKeptRuns() {
  keptRuns_.clear();
  keptRunsError_.clear();
  Said said;
  bool none = false;
  const auto history = OpenForReading(historyPath_, &said, &none);
  if (!history) {
    // No history yet is an empty list and not an error.
    if (!none) keptRunsError_ = said.message;
    return;
  }
  keptRuns_ = history->List(&keptRunsError_, kListedKeptRuns);
}

std::vector<HistoryEntry> RunSession::ComparableRuns(std::string* error) const {
  if (error != nullptr) *error = keptRunsError_;
  std::vector<HistoryEntry> entries = keptRuns_;
  // While a run is in progress the finished one is an older run like the others and may be
  // compared with.
  const bool showsFinished = !current_.running && finished_;
  if (showsFinished && finishedKeptAs_) {
    std::erase_if(entries, [this](const HistoryEntry& e) { return e.id == *finishedKeptAs_; });
  }
  // Nor a run of its own set: a set is never compared with itself.
  if (showsFinished && finished_->repetition) {
    std::erase_if(entries, [this](const HistoryEntry& e) { return e.setId == finished_->repetition->set; });
  }
  return entries;
}

Said RunSession::Choose(std::optional<int64_t> id) {
  // The old choice is dropped before the new one is read, so a run that cannot be read leaves
  // nothing chosen. Emptying the key makes AgainstChosen compare afresh.
  chosen_.reset();
  chosenRun_ = {};
  chosenSide_ = {};
  againstKey_.clear();
  if (!id) return {};
  ComparedSide side;
  if (const Said said = KeptSide(std::to_string(*id), &side); !said.Done()) return said;
  chosen_ = id;
  // A run of a set brings the whole set as its side; chosenRun_ is the one member that was asked
  // for.
  for (size_t i = 0; i < side.ids.size(); ++i) {
    if (side.ids[i] == *id) chosenRun_ = side.runs[i];
  }
  chosenSide_ = std::move(side);
  return {};
}

PastAlike RunSession::ChosenAlike() const {
  if (!chosen_ || Shown() == nullptr) return {true, true};
  // Called for its effect: it brings againstAlike_ up to date, and returns early when nothing
  // changed.
  AgainstChosen();
  return againstAlike_;
}

std::vector<std::string> RunSession::AgainstChosen() const {
  const RunRecord* shown = Shown();
  if (!chosen_ || shown == nullptr) return {};
  const std::string name = "run " + std::to_string(*chosen_);
  // The lines change only when what they compare does (the adapter and
  // settings, which arrive as the run starts, a score and the conditions
  // read with it, the warnings, the end): a refresh neither writes the
  // document again nor resamples.
  char scores[64];
  // With 17 significant digits two different doubles never print alike, and as text an unwritten
  // score's NaN equals itself. Each number takes at most 24 characters, so both fit in 64.
  std::snprintf(scores, sizeof scores, "%.17g %.17g", shown->gpu.ScoreValue(), shown->cpu.ScoreValue());
  std::string key = name + std::to_string(finishedSet_.size()) + shown->time + shown->adapter.dump() + (shown->singleThreaded ? "s" : "m") +
                    std::to_string(shown->workers) + scores + std::to_string(shown->Warnings().size()) +
                    (shown->running ? "r" : "") + (shown->stopped ? "x" : "") + (shown->gpu.Started() ? "g" : "") +
                    (shown->cpu.Started() ? "c" : "");
  if (key == againstKey_) return againstLines_;
  const RunDocument now = DocumentOf(*shown);
  // A stage is alike when no difference is found between it and the chosen run's, which is the one
  // run and not its set.
  againstAlike_ = {StageDiffers(chosenRun_, now, Stage::kGpu).empty(), StageDiffers(chosenRun_, now, Stage::kCpu).empty()};
  std::vector<std::string> lines = {"Against " + chosenSide_.name + " (" +
                                    platform::LocalTimeText(chosenSide_.First().time) + "):"};
  // A set that has ended, or has run on: its runs so far, as one side.
  ComparedSide side = ComparedSide::One(now, "this run");
  if (shown == Finished() && finishedSet_.size() > 1) {
    side = {};
    side.name = "this set";
    for (size_t i = 0; i < finishedSet_.size(); ++i) {
      side.runs.push_back(DocumentOf(finishedSet_[i]));
      side.runNames.push_back("run " + std::to_string(i + 1) + " of this set");
    }
  }
  for (std::string& line : ComparisonLines(chosenSide_, side)) {
    lines.push_back(std::move(line));
  }
  // A stage of this run not scored yet is not compared yet: its settings
  // and adapter are not all known before it starts.
  if (shown->running && lines.size() == 3) {
    for (int s = 0; s < 2; ++s) {
      const StageRecord& stage = shown->Of(kStages[s]);
      if (stage.score) continue;
      lines[static_cast<size_t>(s) + 1] = std::string(StageLabel(kStages[s])) + ": " +
                                          (stage.Started() ? "running" : "not run yet") +
                                          "; compared once its score is made";
    }
  }
  // Stored together with the lines, so a key that matches always has its lines.
  againstKey_ = std::move(key);
  againstLines_ = lines;
  return lines;
}

Said RunSession::List(std::vector<HistoryEntry>* entries, int64_t limit, const std::string& since) const {
  return Listed(historyPath_, limit, since, entries, nullptr);
}

Said RunSession::Trend(std::vector<TrendPoint>* points, int64_t limit, const std::string& since,
                       int64_t* listedRuns) const {
  points->clear();
  if (listedRuns != nullptr) *listedRuns = 0;
  std::vector<HistoryEntry> entries;
  std::unique_ptr<RunHistory> history;
  if (const Said said = Listed(historyPath_, limit, since, &entries, &history); !said.Done() || entries.empty()) {
    return said;
  }
  // At most kMostDrawn runs are drawn, spread evenly over those listed,
  // the newest and the oldest among them: a picture of any history takes
  // as long as one of a few thousand runs. The points say how many there were.
  const size_t listed = entries.size();
  if (listed > kMostDrawn) {
    std::vector<HistoryEntry> drawn;
    drawn.reserve(kMostDrawn);
    // Since more runs are listed than drawn, the indexes strictly increase and none is moved from
    // twice. Drawing 3 of 6 would take 0, 5 / 2 = 2 and 5, so both ends are there.
    for (size_t i = 0; i < kMostDrawn; ++i) drawn.push_back(std::move(entries[i * (listed - 1) / (kMostDrawn - 1)]));
    entries = std::move(drawn);
  }
  if (listedRuns != nullptr) *listedRuns = static_cast<int64_t>(listed);
  std::string error;
  // Entries are newest first, so walking backwards gives the points oldest first.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    const auto text = history->Document(e->id, &error);
    // With no error the run was forgotten between the listing and this read.
    if (!text) return Failed(error.empty() ? "run " + std::to_string(e->id) + " is gone" : error);
    const std::optional<RunDocument> doc = RunDocument::FromText(*text);
    if (!doc) return Failed("run " + std::to_string(e->id) + " cannot be read");
    TrendPoint p;
    p.id = e->id;
    p.time = e->time;
    p.driver = e->driver;
    p.stopped = e->stopped;
    const std::string& cpu = doc->cpuModel;
    // What tells configurations apart most often first: a legend cut
    // short still shows it.
    p.configuration = (e->singleThreaded ? "single-threaded" : std::to_string(e->workers) + " workers") + ", " +
                      (e->adapter.empty() ? std::string("no adapter") : e->adapter) + ", " +
                      (cpu.empty() ? std::string("unknown processor") : cpu);
    const DocumentStage* stages[2] = {&doc->gpu, &doc->cpu};
    for (int s = 0; s < 2; ++s) {
      p.score[s] = stages[s]->score;
      if (stages[s]->interval) {
        p.low[s] = stages[s]->interval->low;
        p.high[s] = stages[s]->interval->high;
      }
    }
    points->push_back(std::move(p));
  }
  return {};
}

Said RunSession::KeptDocument(const RunHistory& history, const std::string& idText, std::string* document) const {
  const auto id = RunId(idText);
  if (!id) return NoSuchRun(idText);
  std::string error;
  const auto doc = history.Document(*id, &error);
  // No document and no error means the id is unknown; an error means the history could not be
  // read.
  if (!doc) return error.empty() ? NoSuchRun(idText) : Failed(error);
  *document = *doc;
  return {};
}

Said RunSession::Show(const std::string& idText, std::string* document) const {
  Said said;
  bool none = false;
  const auto history = OpenForReading(historyPath_, &said, &none);
  if (!history) return none ? NoSuchRun(idText) : said;
  return KeptDocument(*history, idText, document);
}

Said RunSession::Import(const std::vector<std::string>& files, std::vector<std::string>* lines,
                        std::vector<std::string>* refused) {
  std::unique_ptr<RunHistory> history;  // opened at the first document to keep
  for (const std::string& file : files) {
    std::string text, why;
    // Each file passes three tests in turn: readable within the limit, fitting the schema, and
    // free of a fault in its derived figures. The later ones rely on the earlier. A file that
    // fails one is noted and the rest go on.
    if (!ReadDocumentFile(file, kDocumentLimit, &text, &why)) {
      refused->push_back("cannot read " + file + ": " + why + "; it was not kept");
      continue;
    }
    if (!CheckResultsDocument(text, &why)) {
      refused->push_back(file + " is not a Tarnwell results document: " + why + "; it was not kept");
      continue;
    }
    HistoryEntry columns;
    try {
      const json doc = json::parse(text);
      why = DerivedFigureFault(doc);
      if (why.empty()) columns = ListedColumnsOf(doc);
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (!why.empty()) {
      refused->push_back(file + " cannot be true: " + why + "; it was not kept");
      continue;
    }
    // When all the files are refused no history is made.
    if (!history) {
      Said said;
      history = OpenForWriting(historyPath_, true, &said);
      if (!history) return said;
    }
    std::string error;
    bool already = false;
    const auto id = history->Keep(text, columns, &error, &already);
    // A failure of the history itself ends the import; files kept before it stay kept and are in
    // lines.
    if (!id) return Failed(file + ": " + error);
    lines->push_back(file + (already ? ": already kept as run " : ": kept as run ") + std::to_string(*id));
  }
  if (refused->empty()) return {};
  return Refused(std::to_string(refused->size()) + " of " + std::to_string(files.size()) +
                 (files.size() == 1 ? " file was" : " files were") + " not kept");
}

Said RunSession::Forget(const std::string& idText) {
  // An unknown id is refused alike whatever state the history is in: read
  // before anything is opened for writing.
  const auto id = RunId(idText);
  std::string error;
  {
    // This block closes the reading history before one is opened for writing.
    Said said;
    bool none = false;
    const auto reading = OpenForReading(historyPath_, &said, &none);
    if (!reading) return none ? NoSuchRun(idText) : said;
    if (!id) return NoSuchRun(idText);
    if (!reading->Document(*id, &error)) return error.empty() ? NoSuchRun(idText) : Failed(error);
  }
  Said said;
  const auto history = OpenForWriting(historyPath_, false, &said);
  if (!history) return said;
  // No error here means the run went away between the two openings.
  if (!history->Forget(*id, &error)) return error.empty() ? NoSuchRun(idText) : Failed(error);
  return {Outcome::kDone, "Run " + std::to_string(*id) + " forgotten."};
}

Said RunSession::KeptRun(const std::string& idText, RunDocument* document) const {
  std::string text;
  if (const Said said = Show(idText, &text); !said.Done()) return said;
  std::optional<RunDocument> run = RunDocument::FromText(text);
  if (!run) return Failed("run " + idText + " cannot be read");
  *document = std::move(*run);
  return {};
}

Said RunSession::Compare(const std::string& idA, const std::string& idB, std::optional<double> failIfSlower,
                         Comparison* comparison) const {
  ComparedSide a, b;
  if (const Said said = KeptSide(idA, &a); !said.Done()) return said;
  if (const Said said = KeptSide(idB, &b); !said.Done()) return said;
  // Runs 4 and 5 of a set 4–6 both open as the whole set, so the comparison would be of the set
  // with itself.
  if (a.runs.size() > 1 && a.ids == b.ids) {
    return Refused("runs " + idA + " and " + idB + " are of one set; compare it with another");
  }
  *comparison = CompareSides(a, b, failIfSlower);
  return {};
}

namespace {

// "run 4", "runs 4–6", "runs 4, 5 and 9".
std::string RunsName(const std::vector<int64_t>& ids) {
  if (ids.size() == 1) return "run " + std::to_string(ids[0]);
  bool following = true;
  // Relies on ids in ascending order. 4, 5, 9 breaks at 9, since 5 + 1 is 6, and the ids are then
  // listed one by one.
  for (size_t i = 1; i < ids.size(); ++i) following = following && ids[i] == ids[i - 1] + 1;
  if (following) return "runs " + std::to_string(ids.front()) + "\u2013" + std::to_string(ids.back());
  std::string name = "runs ";
  for (size_t i = 0; i < ids.size(); ++i) {
    name += (i == 0 ? "" : i + 1 == ids.size() ? " and " : ", ") + std::to_string(ids[i]);
  }
  return name;
}

}  // namespace

Said RunSession::KeptSide(const std::string& idText, ComparedSide* side) const {
  Said said;
  bool none = false;
  const auto history = OpenForReading(historyPath_, &said, &none);
  if (!history) return none ? NoSuchRun(idText) : said;
  std::string text;
  if (said = KeptDocument(*history, idText, &text); !said.Done()) return said;
  const std::optional<RunDocument> run = RunDocument::FromText(text);
  if (!run) return Failed("run " + idText + " cannot be read");
  // KeptDocument has parsed this text already, so there is a value to take. Naming the run from
  // the number drops leading zeros.
  const int64_t id = *RunId(idText);
  *side = ComparedSide::One(*run, "run " + std::to_string(id), id);
  if (!run->repetition) return {};
  std::string error;
  const std::vector<int64_t> ids = history->InSet(run->repetition->set, &error);
  if (!error.empty()) return Failed(error);
  // A set with one kept run is compared as a lone run.
  if (ids.size() < 2) return {};
  ComparedSide set;
  // One unreadable member fails the whole side: leaving it out would compare fewer runs than the
  // side's name tells.
  for (const int64_t member : ids) {
    const auto doc = history->Document(member, &error);
    if (!doc) return Failed(error.empty() ? "run " + std::to_string(member) + " is gone" : error);
    std::optional<RunDocument> read = RunDocument::FromText(*doc);
    if (!read) return Failed("run " + std::to_string(member) + " cannot be read");
    set.runs.push_back(std::move(*read));
    set.runNames.push_back("run " + std::to_string(member));
    set.ids.push_back(member);
  }
  set.name = RunsName(ids);
  *side = std::move(set);
  return {};
}
