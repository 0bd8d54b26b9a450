#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

// A helper program run in a second process (DDS peers must be in another
// process for traffic to go through the real transports). Its standard output
// is read line by line on a thread; the process is killed if still running
// when the object is destroyed.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until a line containing `part` has been printed; false on timeout or exit.
  bool WaitForLine(const std::string& part,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<std::string> Lines() const;
  // Writes one line to the child's standard input; false when the child has
  // closed it or died (SIGPIPE is ignored in the test program for this).
  bool WriteLine(const std::string& line);
  // Sends `sig` and waits for the exit; returns the exit status as waitpid gives it,
  // or -1 when the child did not exit within `timeout` (it is then killed).
  int Stop(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  pid_t pid() const { return pid_; }

 private:
  void ReadLoop();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  bool eof_ = false;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

// Path of a program built by this project, from its path below the build directory.
std::string BuiltProgram(const std::string& relative);

}  // namespace orvane::test
