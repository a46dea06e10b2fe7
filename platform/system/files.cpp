#include "platform/system/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include <dirent.h>

namespace platform {

namespace {

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The kernel's rule for links in shared folders (fs.protected_symlinks): in
// a sticky folder anyone may write to (/tmp), a link is followed only when
// it is the follower's own or the folder owner's; another user's link there
// could point anywhere this user may write.
bool FollowedInItsFolder(const std::string& link, const struct stat& linkStat, std::string* error) {
  const std::string dir = DirectoryOf(link);
  struct stat dirStat {};
  if (stat(dir.c_str(), &dirStat) != 0) return true;
  const bool shared = (dirStat.st_mode & S_ISVTX) != 0 && (dirStat.st_mode & S_IWOTH) != 0;
  if (!shared || linkStat.st_uid == geteuid() || linkStat.st_uid == dirStat.st_uid) return true;
  *error = link + " is a symbolic link of another user's in the shared folder " + dir + ", which is not followed";
  return false;
}

// The file a path names: symbolic links followed, even to a target that
// does not exist yet. Empty with `error` set when a link cannot be read or
// must not be followed.
std::string ResolvedTarget(const std::string& path, std::string* error) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (!FollowedInItsFolder(current, st, error)) return {};
    std::string link(PATH_MAX, '\0');
    const ssize_t n = readlink(current.c_str(), link.data(), link.size());
    if (n < 0) {
      *error = std::strerror(errno);
      return {};
    }
    link.resize(static_cast<size_t>(n));
    if (link.front() != '/') {
      const auto slash = current.rfind('/');
      if (slash != std::string::npos) link = current.substr(0, slash + 1) + link;
    }
    current = link;
  }
  *error = std::strerror(ELOOP);
  return {};
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens a named pipe's write end without waiting for a reader; -1 with the
// reason when none is reading.
int OpenPipe(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) *error = errno == ENXIO ? "no program is reading " + path : std::strerror(errno);
  return fd;
}

// How long a pipe's reader may take nothing before the write gives up.
constexpr std::chrono::seconds kPipePatience{10};

// Writes to a pipe that may fill: gives up after `patience` without any
// byte taken.
bool WritePipe(int fd, const std::string& text, std::chrono::milliseconds patience, std::string* error) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = poll(&p, 1, static_cast<int>(patience.count()));
      if (ready == 0) {
        *error = "no program read the results for " + std::to_string(patience.count() / 1000) + " seconds";
        return false;
      }
      if (ready > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) {
        *error = "the program reading it went away";
        return false;
      }
      continue;
    }
    *error = n == 0 ? std::strerror(EIO) : (errno == EPIPE ? "the program reading it went away" : std::strerror(errno));
    return false;
  }
  return true;
}

// A file that this user cannot give back to its owner once replaced.
bool OwnedByAnother(const struct stat& st) { return geteuid() != 0 && st.st_uid != geteuid(); }

// Devices, pipes and terminals take the text as it is; their errors count.
// A file (one with other names, or another user's) is rewritten where it
// is, once the room for the new text is made sure of: without it the old
// text stays whole.
bool WriteInPlace(const std::string& path, const std::string& text, bool file, std::string* error) {
  // The path is resolved already: a link put there since is not followed.
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (file && !text.empty()) {
    const int room = posix_fallocate(fd, 0, static_cast<off_t>(text.size()));
    if (room != 0 && room != EOPNOTSUPP && room != EINVAL) {
      close(fd);
      *error = std::string(std::strerror(room)) + "; the file is as it was";
      return false;
    }
  }
  bool ok = WriteAll(fd, text);
  int saved = errno;
  if (ok && file && ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    ok = false;
    saved = errno;
  }
  if (ok && file && fsync(fd) != 0) {
    ok = false;
    saved = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) *error = std::strerror(saved);
  return ok;
}

// The kernel's own file systems show its state as files; they take no new
// file, and their files take no document.
bool IsKernelFileSystem(const std::string& dir) {
  constexpr long kProc = 0x9fa0;
  constexpr long kSysfs = 0x62656572;
  struct statfs fs {};
  return statfs(dir.c_str(), &fs) == 0 && (fs.f_type == kProc || fs.f_type == kSysfs);
}

std::string KernelFolder(const std::string& dir) {
  return dir + " belongs to the kernel's own file system and takes no files";
}

struct Guarded {
  std::string path;
  std::string what;
};
std::mutex g_guardedMutex;
std::vector<Guarded> g_guarded;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `target` (resolved) is a guarded file or one this process holds
// open; `error` then says which.
bool Forbidden(const std::string& target, std::string* error) {
  struct stat st {};
  if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  {
    std::lock_guard lock(g_guardedMutex);
    for (const Guarded& g : g_guarded) {
      struct stat other {};
      if (stat(g.path.c_str(), &other) == 0 && SameFile(st, other)) {
        *error = "it is " + g.what + " (" + g.path + "), which would be lost";
        return true;
      }
    }
  }
  if (DIR* fds = opendir("/proc/self/fd")) {
    bool open = false;
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      struct stat other {};
      if (fd != dirfd(fds) && fstat(fd, &other) == 0 && S_ISREG(other.st_mode) && SameFile(st, other)) {
        open = true;
        break;
      }
    }
    closedir(fds);
    if (open) {
      *error = "it is a file Tarnwell has open, which would be lost";
      return true;
    }
  }
  return false;
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

void GuardFile(const std::string& path, const std::string& what) {
  std::lock_guard lock(g_guardedMutex);
  for (const Guarded& g : g_guarded) {
    if (g.path == path) return;
  }
  g_guarded.push_back({path, what});
}

bool WriteFileWhole(const std::string& path, const std::string& text, std::string* error) {
  const std::string target = ResolvedTarget(path, error);
  if (target.empty() || Forbidden(target, error)) return false;
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    *error = std::strerror(EISDIR);
    return false;
  }
  if (exists && S_ISFIFO(st.st_mode)) {
    const int fd = OpenPipe(target, error);
    if (fd < 0) return false;
    const bool ok = WritePipe(fd, text, kPipePatience, error);
    close(fd);
    return ok;
  }
  if (exists && !S_ISREG(st.st_mode)) return WriteInPlace(target, text, false, error);
  // Replacing a file with more than one name would leave the others behind;
  // replacing another user's file would make it this user's.
  if (exists && (st.st_nlink > 1 || OwnedByAnother(st))) return WriteInPlace(target, text, true, error);

  // A short temporary name beside the target, so any name the target may
  // have still fits.
  const std::string dir = DirectoryOf(target);
  std::string temp = dir + "/.tarnwell-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = IsKernelFileSystem(dir) ? KernelFolder(dir) : std::string(std::strerror(errno));
    return false;
  }
  bool ok = WriteAll(fd, text);
  int saved = errno;
  if (exists) {
    fchmod(fd, st.st_mode & 07777);
    // Kept where allowed (root, or a group of one's own).
    if (fchown(fd, st.st_uid, st.st_gid) != 0) (void)fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  } else {
    fchmod(fd, 0666 & ~CurrentUmask());
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    saved = errno;
  }
  close(fd);
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    *error = std::strerror(saved);
    unlink(temp.c_str());
    return false;
  }
  if (const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

CheckedFile::CheckedFile(CheckedFile&& other) noexcept : path_(std::move(other.path_)), pipe_(other.pipe_) {
  other.pipe_ = -1;
}

CheckedFile& CheckedFile::operator=(CheckedFile&& other) noexcept {
  if (this != &other) {
    if (pipe_ >= 0) close(pipe_);
    path_ = std::move(other.path_);
    pipe_ = other.pipe_;
    other.pipe_ = -1;
  }
  return *this;
}

CheckedFile::~CheckedFile() {
  if (pipe_ >= 0) close(pipe_);
}

bool WriteFileWhole(CheckedFile& file, const std::string& text, std::string* error) {
  if (file.pipe_ < 0) return WriteFileWhole(file.path_, text, error);
  const bool ok = WritePipe(file.pipe_, text, kPipePatience, error);
  close(file.pipe_);
  file.pipe_ = -1;
  return ok;
}

bool CanWriteFile(const std::string& path, CheckedFile* checked, std::string* error) {
  *checked = CheckedFile{};
  checked->path_ = path;
  const std::string target = ResolvedTarget(path, error);
  if (target.empty() || Forbidden(target, error)) return false;
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if ((!exists || S_ISREG(st.st_mode)) && IsKernelFileSystem(DirectoryOf(target))) {
    *error = KernelFolder(DirectoryOf(target));
    return false;
  }
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      *error = "it is a folder";
      return false;
    }
    if (access(target.c_str(), W_OK) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    // A pipe needs a reader, found now and kept for the write.
    if (S_ISFIFO(st.st_mode)) {
      checked->pipe_ = OpenPipe(target, error);
      return checked->pipe_ >= 0;
    }
    // Devices, shared files and other users' files are written in place; a
    // file is otherwise replaced from beside it.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || OwnedByAnother(st)) return true;
  }
  const std::string dir = DirectoryOf(target);
  struct stat dirStat {};
  if (stat(dir.c_str(), &dirStat) != 0) {
    *error = "the folder " + dir + " does not exist";
    return false;
  }
  if (!S_ISDIR(dirStat.st_mode)) {
    *error = dir + " is not a folder";
    return false;
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    *error = "the folder " + dir + " cannot be written (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

}  // namespace platform
