#pragma once
// What the companion does with the PC's file offers: each offered reference
// is downloaded into the download folder (a ".part" beside it, resumed with
// a range after a break), progress goes back over the link, and a line is
// said per file. Offers are queued by the link's reader task (OnOffer) and
// worked off by the agent's own task, which outlives links so a download cut
// by the PC's restart resumes once it answers again. Thread-safe.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "talmora/companion/pc_web.h"
#include "talmora/desk/file_xfer.h"
#include "talmora/util/env.h"

namespace talmora::companion {

struct OfferOptions {
  std::string dir;  // the download folder; offers are refused when empty
  std::string host;
  std::string pin;
  int64_t maxRate = 0;  // bytes per second, 0 for no limit
  std::function<void(const std::string&)> say;
};

class OfferAgent final : public desk::FileAgent {
 public:
  OfferAgent(Env& env, OfferOptions o);
  ~OfferAgent() override;  // stops the task; a download in progress is kept as ".part"

  // The file messages of the link, with this agent behind them: attach it
  // to each link.
  desk::FileXfer& xfer() { return fx_; }
  // The PC's web port from its latest hello (0: it named none).
  void SetWebPort(int port);

  void OnCancel(const desk::FileCancelMsg& m) override;
  void OnDone(const desk::FileDoneMsg&) override {}
  void OnOffer(const desk::FileOffer& m) override;
  void OnProgress(const desk::FileProgressMsg&) override {}

  // Blocks until every queued offer has been worked off (for tests).
  void waitIdle();

 private:
  void loop(std::stop_token stop);
  void work(const desk::FileOffer& offer, std::stop_token stop);
  // Downloads one reference into rel; false when it failed for good.
  bool fetchOne(const std::string& ref, const std::string& rel, const std::string& shown, uint32_t serial,
                const std::function<void(int64_t)>& progress, std::stop_token stop, int64_t* size);
  Status makeFolders(const std::string& relDir);
  void say(const std::string& line) const;

  Env& env_;
  desk::FileXfer fx_{this};
  OfferOptions o_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<desk::FileOffer> queue_;
  bool busy_ = false;
  int port_ = 0;
  uint32_t cancelled_ = 0;  // serial of an offer the PC cancelled
  std::jthread task_;
};

}  // namespace talmora::companion
