// Runs kept on request: each run's results document, whole, in an SQLite
// file. Written only when the user asks; read by the console and the
// Results window. Knows no toolkit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One kept run, as a list shows it; the document holds the rest.
struct HistoryEntry {
  int64_t id = 0;
  std::string time;
  std::string adapter;  // empty when the run had none
  std::string driver;   // name and version
  bool singleThreaded = false;
  int32_t workers = 0;
  std::optional<double> gpuScore;
  std::optional<double> cpuScore;
  bool stopped = false;
};

class RunHistory {
 public:
  // The version of the tables this program writes; older files are brought
  // forward on opening.
  static constexpr int kSchemaVersion = 1;

  enum class Access {
    kRead,    // changes nothing: no file made, no journal switched, no migration
    kWrite,   // an existing history, brought forward when older
    kCreate,  // as kWrite, making the file and its folder when missing
  };

  // Opens the history at `path`. Null with `error` set when it cannot be
  // used at all; `notice` says when a writer got it read-only (a newer
  // program's file).
  static std::unique_ptr<RunHistory> Open(const std::string& path, Access access, std::string* error,
                                          std::string* notice);
  ~RunHistory();
  RunHistory(const RunHistory&) = delete;
  RunHistory& operator=(const RunHistory&) = delete;

  bool ReadOnly() const;
  // Whether a run could be kept now: the file takes a write. Changes nothing.
  bool CanWrite(std::string* error);
  // The run that holds exactly `document`, if one does.
  std::optional<int64_t> Find(const std::string& document, std::string* error) const;
  // Keeps a results document exactly as given; its id, or none with `error`.
  std::optional<int64_t> Keep(const std::string& document, std::string* error);
  // Newest first.
  std::vector<HistoryEntry> List(std::string* error) const;
  std::optional<std::string> Document(int64_t id, std::string* error) const;
  // False when there is no such run (or with `error` set when it failed).
  bool Forget(int64_t id, std::string* error);

 private:
  struct Impl;
  explicit RunHistory(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// $XDG_DATA_HOME/tarnwell/history.sqlite, or ~/.local/share/tarnwell/ when
// that is not set.
std::string DefaultHistoryPath();

// Whether `text` is a results document this program can keep and compare:
// the structure its schema describes. The first fault, as "where: what",
// in `error` when not.
bool CheckResultsDocument(const std::string& text, std::string* error);
