// Writing a results file to whatever its path names: a file is replaced
// whole and keeps what it was; links, devices and pipes stay what they are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <chrono>
#include <thread>

#include "platform/system/files.h"

#include "tests/support/param_names.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

struct FileCase {
  const char* name;
  // Prepares the folder and returns the path to write.
  std::function<std::string(const std::string& dir)> prepare;
  bool writable;        // CanWriteFile's answer, before the run
  const char* failure;  // WriteFileWhole's error, or null when it writes
  // Looks at the folder after the write.
  std::function<void(const std::string& dir)> check;
};

class ResultsFile : public ::testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "results-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    mask_ = umask(022);
  }
  void TearDown() override {
    umask(mask_);
    fs::remove_all(dir_);
  }
  std::string dir_;
  mode_t mask_ = 0;
};

constexpr const char* kText = "{\"schemaVersion\": 1}\n";

TEST_P(ResultsFile, WritesWhatThePathNames) {
  const FileCase& c = GetParam();
  const std::string path = c.prepare(dir_);
  std::string why;
  platform::CheckedFile checked;
  EXPECT_EQ(platform::CanWriteFile(path, &checked, &why), c.writable) << why;
  why.clear();
  const bool wrote = platform::WriteFileWhole(path, kText, &why);
  if (c.failure != nullptr) {
    EXPECT_FALSE(wrote);
    EXPECT_EQ(why, c.failure);
  } else {
    EXPECT_TRUE(wrote) << why;
  }
  if (c.check) c.check(dir_);
  // No temporary file is left behind, whatever happened.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".tarnwell-", 0), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultsFile,
    ::testing::Values(
        FileCase{"new file, umask 022",
                 [](const std::string& d) { return d + "/new.json"; }, true, nullptr,
                 [](const std::string& d) {
                   EXPECT_EQ(Read(d + "/new.json"), kText);
                   EXPECT_EQ(ModeOf(d + "/new.json"), 0644u);
                 }},
        FileCase{"new file, umask 077",
                 [](const std::string& d) {
                   umask(077);
                   return d + "/private.json";
                 },
                 true, nullptr, [](const std::string& d) { EXPECT_EQ(ModeOf(d + "/private.json"), 0600u); }},
        FileCase{"existing 0600 file keeps its mode",
                 [](const std::string& d) {
                   std::ofstream(d + "/old.json") << "old";
                   chmod((d + "/old.json").c_str(), 0600);
                   return d + "/old.json";
                 },
                 true, nullptr,
                 [](const std::string& d) {
                   EXPECT_EQ(Read(d + "/old.json"), kText);
                   EXPECT_EQ(ModeOf(d + "/old.json"), 0600u);
                 }},
        FileCase{"symbolic link to a file not made yet",
                 [](const std::string& d) {
                   fs::create_directories(d + "/real");
                   fs::create_symlink("real/target.json", d + "/link.json");
                   return d + "/link.json";
                 },
                 true, nullptr,
                 [](const std::string& d) {
                   EXPECT_TRUE(fs::is_symlink(d + "/link.json"));
                   EXPECT_EQ(Read(d + "/real/target.json"), kText);
                 }},
        FileCase{"symbolic link to an existing file",
                 [](const std::string& d) {
                   std::ofstream(d + "/target.json") << "old";
                   fs::create_symlink(d + "/target.json", d + "/link.json");
                   return d + "/link.json";
                 },
                 true, nullptr,
                 [](const std::string& d) {
                   EXPECT_TRUE(fs::is_symlink(d + "/link.json"));
                   EXPECT_EQ(Read(d + "/target.json"), kText);
                 }},
        FileCase{"hard link stays one file",
                 [](const std::string& d) {
                   std::ofstream(d + "/a.json") << "old";
                   fs::create_hard_link(d + "/a.json", d + "/b.json");
                   return d + "/a.json";
                 },
                 true, nullptr,
                 [](const std::string& d) {
                   EXPECT_EQ(Read(d + "/b.json"), kText);
                   EXPECT_EQ(fs::hard_link_count(d + "/a.json"), 2u);
                 }},
        FileCase{"a name of 255 bytes",
                 [](const std::string& d) { return d + "/" + std::string(250, 'r') + ".json"; }, true, nullptr,
                 [](const std::string& d) { EXPECT_EQ(Read(d + "/" + std::string(250, 'r') + ".json"), kText); }},
        FileCase{"a folder", [](const std::string& d) { return d; }, false, "Is a directory", nullptr},
        FileCase{"a missing folder", [](const std::string& d) { return d + "/missing/results.json"; }, false,
                 "No such file or directory", nullptr},
        FileCase{"a full device", [](const std::string&) { return std::string("/dev/full"); }, true,
                 "No space left on device",
                 [](const std::string&) { EXPECT_TRUE(fs::is_character_file("/dev/full")); }},
        FileCase{"the null device", [](const std::string&) { return std::string("/dev/null"); }, true, nullptr,
                 [](const std::string&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }}),
    [](const auto& row) { return ParamName(row.param.name); });

class ResultsTarget : public ResultsFile {};

// In a sticky folder anyone may write to, another user's symbolic link is
// not followed, as the kernel's own rule has it: otherwise it could aim the
// results (and root's rights) at any file. One's own link, or the folder
// owner's, still is.
TEST_F(ResultsTarget, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's link needs root";
  const std::string shared = dir_ + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string secret = dir_ + "/secret";
  std::ofstream(secret) << "root's own";
  ASSERT_EQ(symlink(secret.c_str(), (shared + "/results.json").c_str()), 0);
  ASSERT_EQ(lchown((shared + "/results.json").c_str(), 65534, 65534), 0);
  std::string why;
  platform::CheckedFile checked;
  EXPECT_FALSE(platform::CanWriteFile(shared + "/results.json", &checked, &why));
  EXPECT_EQ(why, shared + "/results.json is a symbolic link of another user's in the shared folder " + shared +
                     ", which is not followed");
  EXPECT_FALSE(platform::WriteFileWhole(shared + "/results.json", kText, &why));
  EXPECT_EQ(Read(secret), "root's own");
  EXPECT_TRUE(fs::is_symlink(shared + "/results.json"));
  // The folder's owner's link (root's here) is followed; so is any link in
  // a folder that is not shared.
  ASSERT_EQ(lchown((shared + "/results.json").c_str(), 0, 0), 0);
  EXPECT_TRUE(platform::WriteFileWhole(shared + "/results.json", kText, &why)) << why;
  EXPECT_EQ(Read(secret), kText);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(lchown((shared + "/results.json").c_str(), 65534, 65534), 0);
  EXPECT_TRUE(platform::CanWriteFile(shared + "/results.json", &checked, &why)) << why;
}

// A guarded file (the run history) and a file the program holds open are
// never written over, by any of their names.
TEST_F(ResultsTarget, GuardedAndOpenFilesAreRefused) {
  const std::string history = dir_ + "/history.sqlite";
  std::ofstream(history) << "kept runs";
  fs::create_symlink(history, dir_ + "/link.json");
  fs::create_hard_link(history, dir_ + "/other-name.json");
  platform::GuardFile(history, "the run history");
  for (const std::string& name : {history, dir_ + "/link.json", dir_ + "/other-name.json"}) {
    SCOPED_TRACE(name);
    std::string why;
    platform::CheckedFile checked;
    EXPECT_FALSE(platform::CanWriteFile(name, &checked, &why));
    EXPECT_EQ(why, "it is the run history (" + history + "), which would be lost");
    EXPECT_FALSE(platform::WriteFileWhole(name, kText, &why));
  }
  EXPECT_EQ(Read(history), "kept runs");

  const std::string open = dir_ + "/open.log";
  const int fd = ::open(open.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  std::string why;
  EXPECT_FALSE(platform::WriteFileWhole(open, kText, &why));
  EXPECT_EQ(why, "it is a file Tarnwell has open, which would be lost");
  close(fd);
  EXPECT_TRUE(platform::WriteFileWhole(open, kText, &why)) << why;
}

// A file rewritten where it is (it has other names) on a file system with no
// room for the new text is left as it was, not as a fragment of the new one;
// the room is short here by the limit on file sizes.
TEST_F(ResultsTarget, NoRoomLeavesARewrittenFileWhole) {
  const std::string a = dir_ + "/a.json";
  const std::string old = "{\"old\": true}\n";
  std::ofstream(a) << old;
  fs::create_hard_link(a, dir_ + "/b.json");
  const std::string text(64 * 1024, 'x');
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &small);
    std::string why;
    const bool wrote = platform::WriteFileWhole(a, text, &why);
    _exit(!wrote && why == "File too large; the file is as it was" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused, saying why";
  EXPECT_EQ(Read(dir_ + "/b.json"), old);
  std::string why;
  EXPECT_TRUE(platform::WriteFileWhole(a, text, &why)) << why;
  EXPECT_EQ(Read(dir_ + "/b.json"), text);
}

// A pipe needs a reader; it gets the text and stays a pipe, and its reader
// is not left waiting.
TEST(ResultsFilePipe, FifoIsWrittenNotReplaced) {
  const std::string path = ::testing::TempDir() + "results-fifo-" + std::to_string(getpid());
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string why;
  platform::CheckedFile checked;
  EXPECT_FALSE(platform::CanWriteFile(path, &checked, &why));
  EXPECT_EQ(why, "no program is reading " + path);
  std::string received;
  std::thread reader([&] { received = Read(path); });
  // The reader counts once its open has begun.
  bool writable = false;
  for (int i = 0; i < 6000 && !writable; ++i) {  // up to a minute on a loaded machine
    writable = platform::CanWriteFile(path, &checked, &why);
    if (!writable) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(writable) << why;
  // Written through the end the check holds: had the check let it go, the
  // reader would have met the end of the file and read nothing.
  EXPECT_TRUE(platform::WriteFileWhole(checked, kText, &why)) << why;
  reader.join();
  EXPECT_EQ(received, kText);
  EXPECT_TRUE(fs::is_fifo(path));
  unlink(path.c_str());
}

}  // namespace
