#pragma once
// A program a test starts: its standard output and error lines are kept and
// can be waited for; it is ended by its pid (SIGTERM, then SIGKILL) when the
// object goes. One test thread uses an object; the readers are its own.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talmora::testing {

class ChildProc {
 public:
  // env holds "NAME=value" entries that replace or add to the test's own
  // environment; "NAME=" with nothing after it removes NAME.
  ChildProc(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~ChildProc();
  ChildProc(const ChildProc&) = delete;
  ChildProc& operator=(const ChildProc&) = delete;

  pid_t pid() const { return pid_; }
  // Writes line and a newline to its standard input.
  void send(const std::string& line);
  void closeInput();
  // The first line (of standard error when err) starting with text; "" on time-out.
  std::string wait(const std::string& text, bool err = false,
                   std::chrono::milliseconds d = std::chrono::seconds(20));
  // Waits for the exit and returns its status as waitpid gives it (-1 on time-out).
  int waitExit(std::chrono::milliseconds d = std::chrono::seconds(20));
  // Ends it now (SIGTERM, then SIGKILL), as the destructor does.
  void stop();
  // The output lines starting with text.
  std::vector<std::string> lines(const std::string& text);
  std::string outText();
  std::string errText();

 private:
  void collect(int fd, bool err);
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int in_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> out_, err_;
  std::vector<std::thread> readers_;
};

}  // namespace talmora::testing
