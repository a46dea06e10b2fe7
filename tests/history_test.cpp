// The run history in SQLite, and the verdict of a comparison.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "history/run_history.h"
#include "record/results_document.h"

namespace {

// Keeps `document` listed as the program lists it.
std::optional<int64_t> KeepText(RunHistory& history, const std::string& document, std::string* error,
                                bool* already = nullptr) {
  return history.Keep(document, ListedColumnsOf(nlohmann::ordered_json::parse(document)), error, already);
}

std::string Document(int n) {
  std::string slices = "[";
  std::string kept = "[";
  for (int i = 0; i < 50; ++i) {
    slices += std::to_string(20 + (i + n) % 3) + (i < 49 ? "," : "]");
    kept += std::string("true") + (i < 49 ? "," : "]");
  }
  const std::string series = "{\"slicesMs\": " + slices + ", \"kept\": " + kept + ", \"robustMeanMs\": 21}";
  return "{\"schemaVersion\": 1, \"program\": {\"name\": \"Tarnwell\", \"version\": \"0.1.5.1\"}, \"time\": "
         "\"2026-12-15T10:00:" + std::to_string(10 + n % 50) + "Z\", \"machine\": {\"cpuModel\": \"c\", "
         "\"logicalCores\": 2, \"kernel\": \"k\", \"os\": \"o\"}, \"adapter\": {\"slot\": 0, \"name\": \"GPU " +
         std::to_string(n) + "\", \"featureLevel\": null, \"compute\": true, \"vendorId\": \"1\", \"deviceId\": "
         "\"2\", \"subsystemId\": \"0\", \"type\": \"cpu\", \"driver\": {\"name\": \"d\", \"version\": \"1\"}, "
         "\"vulkanVersion\": \"1.3\"}, \"settings\": {\"singleThreaded\": false, \"workers\": 12}, \"stopped\": "
         "false, \"gpu\": " + series.substr(0, series.size() - 1) + ", \"score\": " + std::to_string(400 + n) +
         ", \"stoppedAfterSlice\": null, \"failure\": null}, \"cpu\": {\"workers\": [" + series +
         "], \"robustMeanMs\": 21, \"score\": null}}\n";
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = ::testing::TempDir() + "history-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    path_ = dir_ + "/tarnwell/history.sqlite";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<RunHistory> Open(std::string* notice = nullptr) {
    std::string error, ignored;
    auto h = RunHistory::Open(path_, RunHistory::Access::kCreate, &error, notice ? notice : &ignored);
    EXPECT_NE(h, nullptr) << error;
    return h;
  }

  std::string dir_, path_;
};

TEST_F(HistoryTest, KeepsTheDocumentByteForByte) {
  const auto h = Open();
  std::string error;
  const std::string doc = Document(1);
  ASSERT_TRUE(CheckResultsDocument(doc, &error)) << error;
  const auto id = KeepText(*h, doc, &error);
  ASSERT_TRUE(id) << error;
  EXPECT_EQ(h->Document(*id, &error), doc);
  const auto list = h->List(&error);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].adapter, "GPU 1");
  EXPECT_EQ(list[0].driver, "d 1");
  EXPECT_EQ(list[0].gpuScore, 401.0);
  EXPECT_FALSE(list[0].cpuScore.has_value());
  EXPECT_FALSE(h->Document(*id + 1, &error).has_value());
}

// Two programs keep runs at the same moment: every run lands.
TEST_F(HistoryTest, TwoWritersAtOnce) {
  Open();  // made, and in WAL mode
  auto writer = [this](int from) {
    std::string error, notice;
    const auto h = RunHistory::Open(path_, RunHistory::Access::kCreate, &error, &notice);
    ASSERT_NE(h, nullptr) << error;
    for (int i = from; i < from + 40; ++i) ASSERT_TRUE(KeepText(*h, Document(i), &error)) << error;
  };
  std::thread a(writer, 0), b(writer, 100);
  a.join();
  b.join();
  std::string error;
  EXPECT_EQ(Open()->List(&error).size(), 80u) << error;
}

// A document is kept once, by its content: laid out or ordered otherwise it
// is the same run. A history an older program wrote, which may hold a
// document twice, is brought forward with every run it holds.
TEST_F(HistoryTest, ADocumentIsKeptOnceByItsContent) {
  {
    // Version 1's table, with one document kept twice.
    std::filesystem::create_directories(dir_ + "/tarnwell");
    SQLite::Database db(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, adapter TEXT NOT NULL,"
            " driver TEXT NOT NULL, single_threaded INTEGER NOT NULL, workers INTEGER NOT NULL, gpu_score REAL,"
            " cpu_score REAL, stopped INTEGER NOT NULL, document TEXT NOT NULL)");
    db.exec("CREATE INDEX runs_by_time ON runs (time DESC, id DESC)");
    for (int copy = 0; copy < 2; ++copy) {
      SQLite::Statement insert(db, "INSERT INTO runs (time, adapter, driver, single_threaded, workers, stopped,"
                                   " document) VALUES ('t', 'a', 'd', 0, 12, 0, ?)");
      insert.bind(1, Document(1));
      insert.exec();
    }
    db.exec("PRAGMA user_version = 1");
  }
  const auto h = Open();
  std::string error;
  ASSERT_EQ(h->List(&error).size(), 2u) << "nothing an older program kept is lost";
  bool already = false;
  EXPECT_EQ(KeepText(*h, Document(1), &error, &already), 1) << error;
  EXPECT_TRUE(already);
  // The same content in another layout and key order.
  const std::string relaid = nlohmann::ordered_json::parse(Document(2)).dump(4);
  auto reordered = nlohmann::json::parse(Document(2));
  EXPECT_EQ(KeepText(*h, reordered.dump(), &error, &already), 3) << error;
  EXPECT_FALSE(already);
  EXPECT_EQ(KeepText(*h, relaid, &error, &already), 3) << error;
  EXPECT_TRUE(already);
  EXPECT_EQ(h->List(&error).size(), 3u);
  EXPECT_EQ(ContentKey(relaid), ContentKey(Document(2)));
  EXPECT_NE(ContentKey(Document(2)), ContentKey(Document(3)));
  // However a number is written, it is one number.
  for (const char* same : {R"({"ms": 41.0})", R"({"ms": 4.1e1})", R"({"ms": 41})"}) {
    EXPECT_EQ(ContentKey(same), ContentKey(R"({"ms": 41})")) << same;
  }
  EXPECT_NE(ContentKey(R"({"ms": 41.5})"), ContentKey(R"({"ms": 41})"));
  EXPECT_NE(ContentKey(R"({"ms": "41"})"), ContentKey(R"({"ms": 41})"));
  // The history makes no key of a run it is given to keep.
  HistoryEntry unkeyed = ListedColumnsOf(nlohmann::ordered_json::parse(Document(3)));
  unkeyed.contentKey.clear();
  EXPECT_FALSE(h->Keep(Document(3), unkeyed, &error));
  EXPECT_EQ(h->List(&error).size(), 3u) << error;
}

// A version 2 history, whose keys were made of numbers as written, is
// brought forward with keys made again: a run it holds is found as kept
// again however its numbers are written.
TEST_F(HistoryTest, KeysAreMadeAgainWhenBroughtForward) {
  {
    const auto h = Open();
    std::string error;
    ASSERT_TRUE(KeepText(*h, Document(1), &error)) << error;
  }
  {
    SQLite::Database db(path_, SQLite::OPEN_READWRITE);
    db.exec("UPDATE runs SET content_key = 'as version 2 made it'");
    db.exec("DROP INDEX runs_by_set");
    db.exec("ALTER TABLE runs DROP COLUMN set_id");
    db.exec("PRAGMA user_version = 2");
  }
  const auto h = Open();
  std::string error;
  bool already = false;
  std::string written = Document(1);
  const std::string whole = "\"robustMeanMs\": 21";
  written.replace(written.find(whole), whole.size(), whole + ".0");
  EXPECT_EQ(KeepText(*h, written, &error, &already), 1) << error;
  EXPECT_TRUE(already);
  EXPECT_EQ(h->List(&error).size(), 1u);
}

// Runs of one set are found together, in the order they were made, from
// what the document says; a run made alone is in no set.
TEST_F(HistoryTest, RunsOfASetAreFoundTogether) {
  const auto h = Open();
  std::string error;
  std::vector<int64_t> ids;
  for (const auto& [n, set] : {std::pair{1, "00000000000000aa"}, {2, ""}, {3, "00000000000000bb"}, {4, "00000000000000aa"}}) {
    auto doc = nlohmann::ordered_json::parse(Document(n));
    if (*set != '\0') {
      doc["schemaVersion"] = 5;
      doc["repetition"] = {{"set", set}, {"index", n}, {"of", 4}};
    }
    const auto id = KeepText(*h, doc.dump(), &error);
    ASSERT_TRUE(id) << error;
    ids.push_back(*id);
  }
  EXPECT_EQ(h->InSet("00000000000000aa", &error), (std::vector<int64_t>{ids[0], ids[3]}));
  EXPECT_EQ(h->InSet("00000000000000bb", &error), (std::vector<int64_t>{ids[2]}));
  EXPECT_TRUE(h->InSet("", &error).empty());
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(h->List(&error)[2].setId, "");
}

TEST_F(HistoryTest, CorruptFileIsSaid) {
  std::filesystem::create_directories(dir_ + "/tarnwell");
  std::ofstream(path_) << std::string(4096, '\x5a');
  std::string error, notice;
  EXPECT_EQ(RunHistory::Open(path_, RunHistory::Access::kCreate, &error, &notice), nullptr);
  EXPECT_NE(error.find("cannot be used"), std::string::npos) << error;
}

// A newer program's file is read, never written; an older one is brought
// forward.
TEST_F(HistoryTest, SchemaVersions) {
  {
    const auto h = Open();
    std::string error;
    ASSERT_TRUE(KeepText(*h, Document(3), &error)) << error;
  }
  {
    SQLite::Database db(path_, SQLite::OPEN_READWRITE);
    db.exec("PRAGMA user_version = 99");
  }
  std::string notice, error;
  const auto newer = Open(&notice);
  ASSERT_NE(newer, nullptr);
  EXPECT_TRUE(newer->ReadOnly());
  EXPECT_NE(notice.find("written by a newer Tarnwell"), std::string::npos) << notice;
  EXPECT_EQ(newer->List(&error).size(), 1u);
  EXPECT_FALSE(KeepText(*newer, Document(4), &error));
  EXPECT_FALSE(newer->Forget(1, &error));

  std::filesystem::remove(path_);
  { SQLite::Database empty(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); }
  const auto older = Open();
  EXPECT_FALSE(older->ReadOnly());
  EXPECT_TRUE(KeepText(*older, Document(5), &error)) << error;
  SQLite::Database db(path_, SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), RunHistory::kSchemaVersion);
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

// Reading changes nothing: no journal switched, no migration, no file made
// beside it, whether a writer is about or not.
TEST_F(HistoryTest, ReadingChangesNothing) {
  namespace fs = std::filesystem;
  std::string error, notice;
  EXPECT_EQ(RunHistory::Open(path_, RunHistory::Access::kRead, &error, &notice), nullptr);
  EXPECT_FALSE(fs::exists(fs::path(path_).parent_path())) << "no folder made";
  {
    const auto h = Open();
    ASSERT_TRUE(KeepText(*h, Document(1), &error)) << error;
  }
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto bytes = [&] {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto namesBefore = files();
  const std::string before = bytes();
  const auto timeBefore = fs::last_write_time(path_);
  for (int i = 0; i < 2; ++i) {
    const auto h = RunHistory::Open(path_, RunHistory::Access::kRead, &error, &notice);
    ASSERT_NE(h, nullptr) << error;
    EXPECT_EQ(h->List(&error).size(), 1u) << error;
    EXPECT_TRUE(h->Document(1, &error)) << error;
    EXPECT_FALSE(KeepText(*h, Document(2), &error));
  }
  EXPECT_EQ(files(), namesBefore);
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(fs::last_write_time(path_), timeBefore);

  // A file of an older program is read as it stands, not brought forward.
  {
    SQLite::Database db(path_, SQLite::OPEN_READWRITE);
    db.exec("PRAGMA user_version = 0");
    db.exec("DROP TABLE runs");
  }
  const std::string old = bytes();
  const auto h = RunHistory::Open(path_, RunHistory::Access::kRead, &error, &notice);
  ASSERT_NE(h, nullptr) << error;
  EXPECT_TRUE(h->List(&error).empty());
  EXPECT_EQ(bytes(), old);
}

}  // namespace
