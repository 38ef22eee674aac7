#pragma once
// Receiving files: planning a batch, the chunks of each file into the save
// folder or (from the host console) into the outbox, the activity the host
// console shows, and the list of received files.
// Threading: one Receiving is shared by all request threads. Its state lives
// in classes that keep their locks inside: UploadLocks (one chunk of a file
// at a time), DoneUploads (completed keys) and BufPool, and in the context's
// AddedTimes (arrivals in the outbox) and activity; the final rename takes
// the context's NameLock. No lock is held across network I/O.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/service/context.h"
#include "talmora/service/recv/activity.h"
#include "talmora/service/recv/dest.h"
#include "talmora/service/recv/done_uploads.h"
#include "talmora/service/recv/received_files.h"
#include "talmora/service/recv/upload_locks.h"
#include "talmora/transfer/buf_pool.h"
#include "talmora/transfer/copy.h"
#include "talmora/util/env.h"

namespace talmora {

// A chunk request that passed its checks (up.cpp).
struct ChunkRequest;

class Receiving {
 public:
  explicit Receiving(ServiceContext& ctx);
  Receiving(const Receiving&) = delete;
  Receiving& operator=(const Receiving&) = delete;

  // "/api/plan" and "/api/up" into the save folder; the host's
  // "/api/host/plan" and "/api/host/up" into the outbox.
  void handlePlan(http::Request& req, http::Response& res);
  void handleUp(http::Request& req, http::Response& res);
  void handleHostPlan(http::Request& req, http::Response& res);
  void handleHostUp(http::Request& req, http::Response& res);
  // "/api/host/activity": the last transfers into the save folder.
  void handleHostActivity(http::Request& req, http::Response& res);
  // "/api/files" and "/dl/".
  ReceivedFiles& files() { return files_; }

  // Transfers into the save folder; a saved text reports here too.
  activity& act() { return act_; }
  // Records that an upload from the host console has just arrived in the
  // outbox (rel below the outbox, "/" separators).
  void markAdded(const std::string& rel) { added_.mark(rel, ctx_.env.clock().nowMs()); }
  std::map<std::string, int64_t> addedTimes() const { return added_.all(); }

 private:
  // Where "/api/..." and "/api/host/..." uploads land.
  Dest saveDest() const;
  Dest outboxDest() const;
  // Planning and chunks into one destination (the save folder or the outbox).
  void plan(http::Request& req, http::Response& res, const Dest& d);
  void up(http::Request& req, http::Response& res, const Dest& d);
  // The steps of one chunk that need this service's state: its body into
  // the partial file, and the completed file put in place and reported.
  CopyResult receive(http::Request& req, File& f, const ChunkRequest& c, const Dest& d, const std::string& from);
  void complete(http::Request& req, http::Response& res, const ChunkRequest& c, const Dest& d,
                const std::string& from);

  ServiceContext& ctx_;
  UploadLocks locks_;
  DoneUploads done_;
  AddedTimes& added_;  // the context's
  activity& act_;      // the context's
  BufPool bufPool_;  // 1 MiB copy buffers
  ReceivedFiles files_;
};

}  // namespace talmora
