/*
 * Starts a child program through fork and execv with its standard output and error sent into two
 * non-blocking pipes, and gathers those bytes into strings. Output is only collected when drain
 * runs, which waitExit, stop, out and err each call, so polling them also keeps a chatty child
 * from stalling on a full pipe. status_ holds the waitpid status once the child is reaped. The
 * destructor kills and reaps any child that is still unreaped, then closes both read ends.
 */
#pragma once
// Runs the real program as a child process with its standard output and error captured.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class Process {
 public:
  // Starts `argv[0]` with `argv`; `argv[0]` may be "/bin/sh" to run a shell line.
  explicit Process(std::vector<std::string> argv) {
    int out[2], err[2];
    // Both pipes must exist before the fork, since the child inherits the write ends and the
    // parent keeps the read ends.
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    // In the child: execv does no PATH search, so argv[0] must be a full path; if exec fails, the
    // child exits with 127, which waitExit then reports.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]), ::close(out[1]), ::close(err[0]), ::close(err[1]);
      std::vector<char*> args;
      // execv takes non-const char pointers, so these point into the child's own copy of the
      // strings; the list must end with nullptr.
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent closed its write ends above, so a read returns 0 once the child and its
    // descendants have exited.
    out_ = out[0];
    err_ = err[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~Process() {
    // A child already reaped by waitExit or stop is not signalled again.
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  // Not copyable, because each instance owns one pid and two descriptors.
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit status once the process has ended by itself within `timeout`.
  std::optional<int> waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      // Draining before each check lets a child that writes more than a pipe holds keep going and
      // exit.
      drain();
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      // On timeout the child is left running and status_ stays empty, so the destructor still
      // kills it.
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Picks up anything written just before the child exited.
    drain();
    // A child ended by a signal reports -1.
    if (!WIFEXITED(*status_)) return -1;
    return WEXITSTATUS(*status_);
  }

  // Sends SIGTERM and blocks until the child is reaped, with no timeout.
  void stop() {
    if (status_) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
    drain();
  }

  pid_t pid() const { return pid_; }
  // The comma operator drains first; the returned reference grows on later calls.
  const std::string& out() { return drain(), out_text_; }
  const std::string& err() { return drain(), err_text_; }

 private:
  void drain() {
    char buf[4096];
    // Each loop ends on EOF or, on an empty non-blocking pipe, on the -1 that read returns.
    ssize_t n;
    while ((n = ::read(out_, buf, sizeof buf)) > 0) out_text_.append(buf, static_cast<size_t>(n));
    while ((n = ::read(err_, buf, sizeof buf)) > 0) err_text_.append(buf, static_cast<size_t>(n));
  }

  pid_t pid_;
  int out_ = -1, err_ = -1;
  std::optional<int> status_;
  std::string out_text_, err_text_;
};

}  // namespace e2e
