/*
 * Keeps the process-wide stop state: the handler records a signal in globals, and ordinary code
 * polls them through the caller's flag or StopSignal. KeepStandardStreamsOpen relies on running
 * before other files are opened, since a stream counts as closed only while its number is free.
 */
#include "platform/system/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

std::atomic<int32_t>* g_stopFlag = nullptr;
bool g_stdoutClosed = false;
volatile std::sig_atomic_t g_signal = 0;
std::atomic<const char*> g_stopNotice{nullptr};
// The handler may interrupt a thread anywhere, so an atomic that took a lock could deadlock there.
static_assert(std::atomic<const char*>::is_always_lock_free);

void OnStopSignal(int sig) {
  // _exit skips destructors and atexit handlers, which must not run inside a signal handler; a
  // second SIGTERM (15) gives 143.
  if (g_signal != 0) _exit(128 + sig);
  g_signal = sig;
  if (g_stopFlag != nullptr) g_stopFlag->store(1, std::memory_order_relaxed);
  // write can change errno, which the interrupted code may be about to read.
  const int saved = errno;
  if (const char* notice = g_stopNotice.load(std::memory_order_relaxed)) {
    // A closed or full standard error changes nothing here.
    (void)!write(STDERR_FILENO, notice, std::strlen(notice));
  }
  errno = saved;
}

}  // namespace

bool StderrIsTerminal() {
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

int TerminalColumns() {
  winsize w{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
  return 80;
}

void CatchStopSignals(std::atomic<int32_t>* flag) {
  // Set before the handlers are installed, so a signal arriving at once finds it.
  g_stopFlag = flag;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A reader that went away is a failed write, not the end of the run.
  std::signal(SIGPIPE, SIG_IGN);
}

void RestoreStopSignals() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
  g_stopFlag = nullptr;
}

void EndAtFirstStop() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  g_stopFlag = nullptr;
}

void SetStopNotice(const char* text) { g_stopNotice.store(text, std::memory_order_relaxed); }

int StopSignal() { return g_signal; }

void KeepStandardStreamsOpen() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) g_stdoutClosed = true;
    // The lowest free number is this one: the streams below it are open.
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

bool StandardOutputWasClosed() { return g_stdoutClosed; }

}  // namespace platform
