#include "history/run_history.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using json = nlohmann::json;

// Gives each run its content key, the first copy of a document kept twice
// only (the later ones stay, without a key).
void KeyEveryRun(SQLite::Database& db) {
  SQLite::Statement rows(db, "SELECT id, document FROM runs ORDER BY id");
  SQLite::Statement update(db, "UPDATE runs SET content_key = ? WHERE id = ?");
  std::set<std::string> seen;
  while (rows.executeStep()) {
    const std::string key = ContentKey(rows.getColumn(1).getString());
    if (!seen.insert(key).second) continue;
    update.bind(1, key);
    update.bind(2, rows.getColumn(0).getInt64());
    update.exec();
    update.reset();
  }
}

// Each step brings the tables from one version to the next.
const std::vector<std::function<void(SQLite::Database&)>>& Migrations() {
  static const std::vector<std::function<void(SQLite::Database&)>> steps = {
      [](SQLite::Database& db) {
        db.exec(
            "CREATE TABLE runs ("
            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " time TEXT NOT NULL,"
            " adapter TEXT NOT NULL,"
            " driver TEXT NOT NULL,"
            " single_threaded INTEGER NOT NULL,"
            " workers INTEGER NOT NULL,"
            " gpu_score REAL,"
            " cpu_score REAL,"
            " stopped INTEGER NOT NULL,"
            " document TEXT NOT NULL)");
        // Lists go newest first.
        db.exec("CREATE INDEX runs_by_time ON runs (time DESC, id DESC)");
      },
      [](SQLite::Database& db) {
        // A document is kept once. Runs an older program kept twice stay,
        // the later copies without a key.
        db.exec("ALTER TABLE runs ADD COLUMN content_key TEXT");
        KeyEveryRun(db);
        db.exec("CREATE UNIQUE INDEX runs_by_content ON runs (content_key)");
      },
      [](SQLite::Database& db) {
        // Keys no longer depend on how a number is written (41 and 41.0
        // are one number): each made again. A run kept twice that way
        // stays, its later copy without a key, as in the step before.
        db.exec("UPDATE runs SET content_key = NULL");
        KeyEveryRun(db);
      },
      [](SQLite::Database& db) {
        // Runs repeated as a set are found together. Documents before
        // this belong to no set.
        db.exec("ALTER TABLE runs ADD COLUMN set_id TEXT");
        db.exec("CREATE INDEX runs_by_set ON runs (set_id)");
      },
  };
  return steps;
}

}  // namespace

struct RunHistory::Impl {
  std::unique_ptr<SQLite::Database> db;
  bool readOnly = false;
  bool noTables = false;  // read from a file no program has written to yet
};

RunHistory::RunHistory(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RunHistory::~RunHistory() = default;

namespace {

// A path as an SQLite URI: the characters that end or escape a path there
// are percent-encoded.
std::string FileUri(const std::string& path, const char* query) {
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      uri += hex;
    } else {
      uri += c;
    }
  }
  return uri + "?" + query;
}

// Two programs may keep a run at the same moment: one waits for the other,
// from the first statement on.
constexpr int kBusyTimeoutMs = 5000;

bool Busy(const std::exception& e) {
  const auto* failed = dynamic_cast<const SQLite::Exception*>(&e);
  return failed != nullptr && (failed->getErrorCode() == SQLITE_BUSY || failed->getErrorCode() == SQLITE_LOCKED);
}

// Programs that open a history for writing at once take turns while they
// make its file, switch its journal and bring its tables forward: SQLite's
// own locks leave moments (a file still empty, a journal being switched)
// where a second program is told "locked" at once. The turn is a lock on
// the history's folder, so that no file is added; where the folder cannot
// be locked, SQLite's locks alone remain.
class OpeningTurn {
 public:
  OpeningTurn(const std::filesystem::path& folder, std::chrono::steady_clock::time_point until) {
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~OpeningTurn() {
    if (fd_ >= 0) ::close(fd_);  // gives the lock back
  }
  OpeningTurn(const OpeningTurn&) = delete;
  OpeningTurn& operator=(const OpeningTurn&) = delete;

 private:
  int fd_ = -1;
};

// Opens `path` for writing, its tables brought forward; read-only, with
// `notice` said, when a newer program wrote it.
std::unique_ptr<SQLite::Database> OpenWritable(const std::string& path, bool create, bool* readOnly,
                                               std::string* notice) {
  auto db = std::make_unique<SQLite::Database>(
      path, create ? SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE : SQLite::OPEN_READWRITE, kBusyTimeoutMs);
  const int version = db->execAndGet("PRAGMA user_version").getInt();
  if (version > RunHistory::kSchemaVersion) {
    *readOnly = true;
    *notice = "the run history " + path + " was written by a newer Tarnwell (its version " +
              std::to_string(version) + "); it is open for reading only";
    return std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY, kBusyTimeoutMs);
  }
  db->exec("PRAGMA journal_mode=WAL");
  if (version < RunHistory::kSchemaVersion) {
    SQLite::Transaction forward(*db, SQLite::TransactionBehavior::IMMEDIATE);
    // Another program may have brought it forward meanwhile.
    const int now = db->execAndGet("PRAGMA user_version").getInt();
    for (int v = now; v < RunHistory::kSchemaVersion; ++v) Migrations()[static_cast<size_t>(v)](*db);
    db->exec("PRAGMA user_version = " + std::to_string(RunHistory::kSchemaVersion));
    forward.commit();
  }
  // A file that is not a database, or a damaged one, fails here at the
  // latest; the last page only is read, so a long history opens as fast as
  // a short one.
  db->execAndGet("SELECT max(id) FROM runs");
  return db;
}

}  // namespace

std::unique_ptr<RunHistory> RunHistory::Open(const std::string& path, Access access, std::string* error,
                                             std::string* notice) {
  auto impl = std::make_unique<Impl>();
  try {
    std::error_code ec;
    if (access == Access::kCreate) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    } else if (!std::filesystem::exists(path, ec)) {
      *error = ec ? "the run history " + path + " cannot be used: " + ec.message()
                  : "no run has been kept yet (" + path + " does not exist)";
      return nullptr;
    }
    if (access == Access::kRead) {
      // A read-only connection to a history in WAL mode would leave -wal and
      // -shm files behind; with no writer about (no -wal file) the file is
      // read as it stands, without locks.
      const bool writerAbout = std::filesystem::exists(path + "-wal", ec);
      impl->db = std::make_unique<SQLite::Database>(FileUri(path, writerAbout ? "mode=ro" : "mode=ro&immutable=1"),
                                                    SQLite::OPEN_READONLY | SQLite::OPEN_URI, kBusyTimeoutMs);
      impl->readOnly = true;
      const int version = impl->db->execAndGet("PRAGMA user_version").getInt();
      // An empty file has no tables yet, and so no runs.
      impl->noTables = version == 0;
      if (!impl->noTables) impl->db->execAndGet("SELECT max(id) FROM runs");
      return std::unique_ptr<RunHistory>(new RunHistory(std::move(impl)));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    const OpeningTurn turn(std::filesystem::path(path).parent_path(), until);
    for (;;) {
      try {
        impl->db = OpenWritable(path, access == Access::kCreate, &impl->readOnly, notice);
        break;
      } catch (const std::exception& e) {
        // Told "locked" in another program's last moment with the file:
        // again, within the time a statement would wait.
        if (!Busy(e) || std::chrono::steady_clock::now() >= until) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  } catch (const std::exception& e) {
    *error = "the run history " + path + " cannot be used: " + e.what();
    return nullptr;
  }
  return std::unique_ptr<RunHistory>(new RunHistory(std::move(impl)));
}

bool RunHistory::ReadOnly() const { return impl_->readOnly; }

bool RunHistory::CanWrite(std::string* error) {
  if (impl_->readOnly) {
    *error = "the run history is open for reading only";
    return false;
  }
  try {
    // Takes the write lock, as keeping a run would, and gives it back.
    impl_->db->exec("BEGIN IMMEDIATE");
    impl_->db->exec("ROLLBACK");
    return true;
  } catch (const std::exception& e) {
    *error = std::string("the run history cannot be written: ") + e.what();
    return false;
  }
}

std::optional<int64_t> RunHistory::Keep(const std::string& document, const HistoryEntry& columns, std::string* error,
                                        bool* already) {
  if (impl_->readOnly) {
    *error = "the run history is open for reading only";
    return std::nullopt;
  }
  if (columns.contentKey.empty()) {
    *error = "the run has no content key";
    return std::nullopt;
  }
  try {
    const std::string& key = columns.contentKey;
    // The write lock first: no other keeper can come between the look and
    // the insert.
    SQLite::Transaction keeping(*impl_->db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement find(*impl_->db, "SELECT id FROM runs WHERE content_key = ?");
    find.bind(1, key);
    if (find.executeStep()) {
      if (already != nullptr) *already = true;
      return find.getColumn(0).getInt64();
    }
    SQLite::Statement insert(*impl_->db,
                             "INSERT INTO runs (time, adapter, driver, single_threaded, workers, gpu_score, cpu_score,"
                             " stopped, document, content_key, set_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, columns.time);
    insert.bind(2, columns.adapter);
    insert.bind(3, columns.driver);
    insert.bind(4, columns.singleThreaded ? 1 : 0);
    insert.bind(5, columns.workers);
    if (columns.gpuScore) insert.bind(6, *columns.gpuScore); else insert.bind(6);
    if (columns.cpuScore) insert.bind(7, *columns.cpuScore); else insert.bind(7);
    insert.bind(8, columns.stopped ? 1 : 0);
    insert.bind(9, document);
    insert.bind(10, key);
    if (columns.setId.empty()) insert.bind(11); else insert.bind(11, columns.setId);
    insert.exec();
    const int64_t id = impl_->db->getLastInsertRowid();
    keeping.commit();
    if (already != nullptr) *already = false;
    return id;
  } catch (const std::exception& e) {
    *error = std::string("the run could not be kept: ") + e.what();
    return std::nullopt;
  }
}

std::vector<HistoryEntry> RunHistory::List(std::string* error, int64_t limit, const std::string& since) const {
  std::vector<HistoryEntry> entries;
  if (impl_->noTables) return entries;
  try {
    // Times are ISO UTC texts of one width: they sort as they read.
    SQLite::Statement query(*impl_->db,
                            "SELECT id, time, adapter, driver, single_threaded, workers, gpu_score, cpu_score, stopped,"
                            " set_id FROM runs WHERE time >= ? ORDER BY time DESC, id DESC LIMIT ?");
    query.bind(1, since);
    query.bind(2, limit > 0 ? limit : int64_t{-1});
    while (query.executeStep()) {
      HistoryEntry e;
      e.id = query.getColumn(0).getInt64();
      e.time = query.getColumn(1).getString();
      e.adapter = query.getColumn(2).getString();
      e.driver = query.getColumn(3).getString();
      e.singleThreaded = query.getColumn(4).getInt() != 0;
      e.workers = query.getColumn(5).getInt();
      if (!query.getColumn(6).isNull()) e.gpuScore = query.getColumn(6).getDouble();
      if (!query.getColumn(7).isNull()) e.cpuScore = query.getColumn(7).getDouble();
      e.stopped = query.getColumn(8).getInt() != 0;
      if (!query.getColumn(9).isNull()) e.setId = query.getColumn(9).getString();
      entries.push_back(std::move(e));
    }
  } catch (const std::exception& ex) {
    *error = std::string("the run history cannot be read: ") + ex.what();
  }
  return entries;
}

std::vector<int64_t> RunHistory::InSet(const std::string& setId, std::string* error) const {
  std::vector<int64_t> ids;
  if (impl_->noTables || setId.empty()) return ids;
  try {
    SQLite::Statement query(*impl_->db, "SELECT id FROM runs WHERE set_id = ? ORDER BY time, id");
    query.bind(1, setId);
    while (query.executeStep()) ids.push_back(query.getColumn(0).getInt64());
  } catch (const std::exception& ex) {
    *error = std::string("the run history cannot be read: ") + ex.what();
  }
  return ids;
}

std::optional<std::string> RunHistory::Document(int64_t id, std::string* error) const {
  if (impl_->noTables) return std::nullopt;
  try {
    SQLite::Statement query(*impl_->db, "SELECT document FROM runs WHERE id = ?");
    query.bind(1, id);
    if (query.executeStep()) return query.getColumn(0).getString();
  } catch (const std::exception& e) {
    *error = std::string("the run history cannot be read: ") + e.what();
  }
  return std::nullopt;
}

bool RunHistory::Forget(int64_t id, std::string* error) {
  if (impl_->readOnly) {
    *error = "the run history is open for reading only";
    return false;
  }
  try {
    SQLite::Statement remove(*impl_->db, "DELETE FROM runs WHERE id = ?");
    remove.bind(1, id);
    return remove.exec() > 0;
  } catch (const std::exception& e) {
    *error = std::string("the run could not be forgotten: ") + e.what();
    return false;
  }
}

std::string ContentKey(const std::string& document) { return ContentKeyOf(json::parse(document)); }

namespace {

// A number is written one way: a whole number as an integer (41.0, 4.1e1
// and 41 are one number), a fraction as the shortest text that reads back.
json Canonical(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = Canonical(it.value());
      return out;
    }
    case json::value_t::array: {
      json out = json::array();
      for (const json& item : value) out.push_back(Canonical(item));
      return out;
    }
    case json::value_t::number_unsigned:
      if (value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return json(value.get<int64_t>());
      return value;
    case json::value_t::number_float: {
      const double d = value.get<double>();
      if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) {
        return json(static_cast<int64_t>(d));
      }
      return value;
    }
    default:
      return value;
  }
}

}  // namespace

std::string ContentKeyOf(const nlohmann::json& document) {
  // nlohmann::json keeps keys sorted: the compact text of the canonical
  // form is canonical.
  const std::string canonical = Canonical(document).dump();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(canonical.data(), canonical.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("no SHA-256 digest could be made");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned int i = 0; i < size; ++i) {
    key += kHex[digest[i] >> 4];
    key += kHex[digest[i] & 0xF];
  }
  return key;
}

std::string DefaultHistoryPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : ".") + "/.local/share";
  }
  return base + "/tarnwell/history.sqlite";
}
