/*
 * Starts a copy of this program through posix_spawn with its standard output on a pipe, drains
 * that pipe to end of file and only then reaps the child. The order matters: a child blocked on a
 * full pipe would never exit, so waiting first could hang both.
 */
#include "platform/system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/terminal.h"

extern char** environ;

namespace platform {

ChildEnd RunThisProgram(const std::vector<std::string>& args, std::string* out, const std::atomic<int32_t>* stop) {
  ChildEnd end;
  out->clear();
  int pipeEnds[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the child; the dup2 action gives it the one
  // copy it needs.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    end.why = std::strerror(errno);
    return end;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  std::vector<std::string> words = {"tarnwell"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go, or read would never report end of file after the child
  // exits.
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    end.why = std::strerror(spawned);
    return end;
  }
  end.started = true;
  bool passedOn = false;
  char buffer[65536];
  for (;;) {
    if (!passedOn && stop != nullptr && stop->load() != 0) {
      kill(child, StopSignal() != 0 ? StopSignal() : SIGINT);
      passedOn = true;
    }
    pollfd readable{pipeEnds[0], POLLIN, 0};
    // The 200 ms limit brings the loop back to look at `stop` while the child prints nothing.
    const int ready = poll(&readable, 1, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out->append(buffer, static_cast<size_t>(got));
  }
  close(pipeEnds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      end.why = std::strerror(errno);
      end.exitCode = 1;
      return end;
    }
  }
  // A child ended by SIGINT (2) gives 130.
  end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
  return end;
}

}  // namespace platform
