#pragma once
// The files `send` hands over, uploaded into the PC's save folder through its
// web port: planned in batches ("/api/plan"), then sent in chunks
// ("/api/up"), each file resumed from the offset the PC holds after a break
// and tried again with growing waits. The link hears of each batch (an offer
// to the PC, progress, then completion or cancellation) and the terminal gets
// a line per file. accept() runs on the send socket's thread and queues; the
// uploader's own task works the queue off and outlives links, so an upload
// cut by the PC's restart goes on once it answers again. Thread-safe.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "talmora/companion/pc_web.h"
#include "talmora/companion/send_list.h"
#include "talmora/companion/send_socket.h"
#include "talmora/desk/file_xfer.h"
#include "talmora/util/env.h"

namespace talmora::companion {

struct UploadOptions {
  std::string host;
  std::string pin;
  int64_t maxRate = 0;  // bytes per second, 0 for no limit
  std::function<void(const std::string&)> say;
};

class Uploader {
 public:
  // fx, when given, carries the reports to the PC and must outlive this.
  Uploader(Env& env, UploadOptions o, desk::FileXfer* fx);
  ~Uploader();  // stops the task; the PC keeps what it received of a file
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // The PC's web port from its latest hello; uploads wait for one.
  void SetWebPort(int port);
  // Checks each absolute path and queues the files of those that can be
  // sent as one batch; one reply per path, in order.
  std::vector<SendReply> accept(const std::vector<std::string>& paths);
  // Blocks until every queued batch has been worked off (for tests).
  void waitIdle();

 private:
  struct Plan {
    int64_t offset = 0;
    bool skip = false;
    std::string err;  // the PC refused the file
  };
  class Web;

  void loop(std::stop_token stop);
  void work(std::vector<SendFile> files, std::stop_token stop);
  std::optional<std::vector<Plan>> plan(Web& web, const std::vector<SendFile>& files, std::stop_token stop);
  // Uploads one file from `offset`; the name the PC stored it under, or
  // nullopt when it failed for good (said).
  std::optional<std::string> upload(Web& web, const SendFile& f, int64_t offset,
                                    const std::function<void(int64_t)>& progress, std::stop_token stop);
  bool waitForPort(std::stop_token stop);
  void say(const std::string& line) const;

  Env& env_;
  UploadOptions o_;
  desk::FileXfer* fx_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<SendFile>> queue_;
  bool busy_ = false;
  int port_ = 0;
  std::jthread task_;
};

}  // namespace talmora::companion
