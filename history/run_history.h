// Runs kept on request: each run's results document, whole, in an SQLite
// file. Written only when the user asks; read by the console and the
// Results window. Knows no toolkit.
#pragma once

#include <nlohmann/json.hpp>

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
  std::string setId;  // of the set of repeated runs it belongs to; empty for a run made alone
  // What the document's content is known by (ContentKey); given by the
  // keeper, not listed.
  std::string contentKey;
};

class RunHistory {
 public:
  // The version of the tables this program writes; older files are brought
  // forward on opening.
  // 2: each run's content key, unique.
  // 3: the key made of numbers written one way.
  // 4: the set of repeated runs each run belongs to.
  static constexpr int kSchemaVersion = 4;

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
  // Keeps a results document exactly as given, once, listed by `columns`
  // (their id aside), which the keeper read from it with its content key:
  // a document of the same content (whatever its layout) already kept
  // gives that run's id, with `already` set. The look and the keeping are
  // one write transaction, so that programs keeping one document at once
  // keep it once. Its id, or none with `error`.
  std::optional<int64_t> Keep(const std::string& document, const HistoryEntry& columns, std::string* error,
                              bool* already = nullptr);
  // Newest first; at most `limit` (0: all), none older than `since` (an ISO
  // UTC time or its leading part, "2026-12-01"; empty: any).
  std::vector<HistoryEntry> List(std::string* error, int64_t limit = 0, const std::string& since = {}) const;
  // The runs of set `setId`, oldest first; none for an empty id.
  std::vector<int64_t> InSet(const std::string& setId, std::string* error) const;
  std::optional<std::string> Document(int64_t id, std::string* error) const;
  // False when there is no such run (or with `error` set when it failed).
  bool Forget(int64_t id, std::string* error);

 private:
  struct Impl;
  explicit RunHistory(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What a document's content is known by: a hash of its canonical form (keys
// sorted, no white space, each number written one way), so that layout, key
// order and how a number is written do not count. The
// history makes it itself only for runs an older program kept.
std::string ContentKey(const std::string& document);
// The same of a document already parsed.
std::string ContentKeyOf(const nlohmann::json& document);

// $XDG_DATA_HOME/tarnwell/history.sqlite, or ~/.local/share/tarnwell/ when
// that is not set.
std::string DefaultHistoryPath();

// Whether `text` is a results document this program can keep and compare:
// the structure its schema describes. The first fault, as "where: what",
// in `error` when not.
bool CheckResultsDocument(const std::string& text, std::string* error);
