/*
 * Runs a program in a forked child whose standard output and input are pipes, collects that output
 * as lines on a reader thread, and reaps the child on Stop or on destruction. The reader appends
 * complete lines to lines_ under mutex_ and signals cv_, so WaitForLine and Lines see them as they
 * arrive; eof_ marks the end of the pipe. Stop records status_ and reaped_, so a later Stop or the
 * destructor returns that status without signalling again.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>

namespace orvane::test {

namespace {

// A write to a child that has died raises SIGPIPE, which would end the whole
// test program without an assertion text; with it ignored the write fails with
// EPIPE and the test reports it.
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  IgnoreSigpipe();
  int out[2], in[2];
  // Close-on-exec keeps the pipe ends out of the program; dup2 gives the new descriptors without
  // that flag, so only standard input and output reach it.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Built before the fork, so the child makes no allocations between fork and exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(in[0], STDIN_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  out_fd_ = out[0];
  in_fd_ = in[1];
  reader_ = std::thread([this] { ReadLoop(); });
}

ChildProcess::~ChildProcess() {
  // Killing first closes the child's end, so the reader reaches the end of the pipe and the join
  // below returns; out_fd_ is closed only after that join, since the reader still reads it.
  if (!reaped_) Stop(SIGKILL, std::chrono::seconds(5));
  if (in_fd_ >= 0) ::close(in_fd_);
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
}

void ChildProcess::ReadLoop() {
  std::string partial;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the output; any error other than EINTR also ends the loop.
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    // For example "ab\ncd" pushes "ab" and keeps "cd" until a later newline or the end of the
    // pipe.
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        lines_.push_back(partial);
        partial.clear();
      } else {
        partial.push_back(buf[i]);
      }
    }
    cv_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!partial.empty()) lines_.push_back(partial);
  eof_ = true;
  cv_.notify_all();
}

bool ChildProcess::WaitForLine(const std::string& part, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait also ends at the end of the pipe; the second scan tells a found line from an exit,
  // and a timeout gives false.
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return eof_;
  }) && [&] {
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }();
}

std::vector<std::string> ChildProcess::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool ChildProcess::WriteLine(const std::string& line) {
  const std::string s = line + "\n";
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(in_fd_, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // EPIPE once the child has gone
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int ChildProcess::Stop(int sig, std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  ::kill(pid_, sig);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Polls every 5 ms until the deadline: a 5 s timeout makes about 1000 polls.
    pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status_, 0);
  reaped_ = true;
  return -1;
}

std::string BuiltProgram(const std::string& relative) {
  // For example "sim/orvane_sim_server" becomes ORVANE_BINARY_DIR followed by
  // "/sim/orvane_sim_server".
  return std::string(ORVANE_BINARY_DIR) + "/" + relative;
}

}  // namespace orvane::test
