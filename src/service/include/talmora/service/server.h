#pragma once
// The web service object: folders, PIN and session token, upload bookkeeping,
// wrong-PIN counters and the settings; every HTTP handler is one of its
// methods. One Server is shared by all request threads: each map is guarded
// by the mutex declared before it, lastActivity is atomic, and the folders,
// port, pin, token and hostname never change after newServer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "talmora/app/config.h"
#include "talmora/http/handler.h"
#include "talmora/http/router.h"
#include "talmora/service/lockout.h"
#include "talmora/service/recv/activity.h"
#include "talmora/service/recv/received_files.h"
#include "talmora/service/recv/upload.h"
#include "talmora/service/route_guards.h"
#include "talmora/service/send/send_service.h"
#include "talmora/service/text/shared_text.h"
#include "talmora/util/clock.h"
#include "talmora/util/result.h"

namespace talmora {

class Server;
class deskManager;
class deskService;
class HostService;
class UpdateService;

// Builds the Server for the save folder dir (absolute) listening on port:
// creates the temporary and outbox folders and clears stale partial uploads.
// The clock drives the lock-out and the clean-up (tests pass a ManualClock).
Result<std::unique_ptr<Server>> newServer(const std::string& dir, int port, const config& cfg,
                                          Clock& clock = systemClock());

// The session token of these settings: the first 20 bytes of
// SHA-256(Secret ":" PIN) as 40 lower-case hex digits.
std::string sessionToken(const config& cfg);

// Whether the request comes from this computer: a loopback peer and a
// loopback name in Host ("localhost", "127.0.0.1" or "::1").
bool isHost(const http::Request& req);

// The host part of the peer address ("127.0.0.2" of "127.0.0.2:5000").
std::string clientAddr(const http::Request& req);

// The headers every answer carries, also those the HTTP layer gives itself.
const std::vector<std::pair<std::string, std::string>>& securityHeaders();

class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // The handler of the whole service: the security headers, then the routes.
  http::Handler routes();
  // The update routes join the table when this is set before routes().
  void setUpdateService(std::shared_ptr<UpdateService> s) { updates_ = std::move(s); }

  // The host, or a request with the valid session cookie (compared in
  // constant time).
  bool authed(const http::Request& req) const;

  // Guards; each answers the refusal itself and skips next.
  static http::Handler post(http::Handler next);      // POST with the request marker, else 403 bad_request
  http::Handler auth(http::Handler next) const;       // authed, else 401 pin_required
  static http::Handler hostOnly(http::Handler next);  // isHost, else 403 host_only
  // The three guards for the services' own route groups.
  RouteGuards guards() const;
  // A handler that calls one of this server's methods.
  http::Handler bind(void (Server::*method)(http::Request&, http::Response&));

  // Login bookkeeping: counts one wrong PIN of an address, and the lock-out
  // left for it (zero or negative when there is none).
  void registerFail(const std::string& addr);
  std::chrono::steady_clock::duration lockedFor(const std::string& addr) const;

  // Handlers of the core routes.
  void handleIndex(http::Request& req, http::Response& res);
  void handleHello(http::Request& req, http::Response& res);
  void handleWhoami(http::Request& req, http::Response& res);
  void handleLogin(http::Request& req, http::Response& res);

  // Receiving files: planning, chunks and the activity of the save folder.
  void handlePlan(http::Request& req, http::Response& res);
  void handleHostPlan(http::Request& req, http::Response& res);
  void handleUp(http::Request& req, http::Response& res);
  void handleHostUp(http::Request& req, http::Response& res);
  void handleHostActivity(http::Request& req, http::Response& res);

  // Shared text: textRoutes adds the five text routes to the table.
  void textRoutes(http::Router& r);
  void handleText(http::Request& req, http::Response& res);
  void handleTextSet(http::Request& req, http::Response& res);
  void handleTextSave(http::Request& req, http::Response& res);
  void handleTextHistClear(http::Request& req, http::Response& res);
  void handleTextKeep(http::Request& req, http::Response& res);

  // The stored name of a completed upload whose file is still there.
  std::optional<std::string> doneName(const std::string& base, const std::string& key, int64_t size);
  // Records that an upload from the host console has just arrived in the
  // outbox (rel below the outbox, "/" separators); addedTimes() is a copy.
  void markAdded(const std::string& rel);
  std::map<std::string, int64_t> addedTimes() const;

  const std::string& dir() const { return dir_; }
  const std::string& tmp() const { return tmp_; }
  const std::string& out() const { return out_; }
  int port() const { return port_; }
  const std::string& pin() const { return pin_; }
  const std::string& token() const { return token_; }
  const std::string& hostname() const { return hostname_; }
  std::atomic<int64_t>& lastActivity() { return lastActivity_; }
  Clock& clock() const { return clock_; }
  std::mutex& finMu() { return finMu_; }
  activity& act() { return act_; }
  sharedText& txt() { return txt_; }
  // The shared desk, created with the Server; start-up calls its Start.
  deskManager& dm() { return *dm_; }
  SendService& send() { return *send_; }

 private:
  friend Result<std::unique_ptr<Server>> newServer(const std::string&, int, const config&, Clock&);
  explicit Server(Clock& clock);  // in server.cpp, where the desk types are complete

  // Where "/api/..." and "/api/host/..." uploads land.
  dest saveDest() const;
  dest outboxDest() const;
  // Planning and chunks into one destination (the save folder or the outbox).
  void plan(http::Request& req, http::Response& res, const dest& d);
  void up(http::Request& req, http::Response& res, const dest& d);

  Clock& clock_;          // first: members below take it

  std::string dir_;       // the save folder
  std::string tmp_;       // partial uploads: dir_/.talmora-transfer-temp
  std::string out_;       // the outbox: dir_/outboxName
  int port_ = 0;
  std::string pin_;
  std::string token_;
  std::string hostname_;  // empty when it cannot be read

  std::mutex lockMu_;
  KeyLockMap locks_;      // per-file upload locks, by file key

  std::mutex finMu_;      // completion of uploads and saving of text files

  std::mutex doneMu_;
  std::map<std::string, std::string> doneKeys_;  // uploads completed during this run

  Lockout lockout_{clock_};  // wrong-PIN counters, by client address

  activity act_;          // transfers into the save folder
  BufPool bufPool_;       // 1 MiB copy buffers

  std::atomic<int64_t> lastActivity_{0};  // Unix ms of the last transfer progress

  // Until the outbox catalogue takes this over: arrival times of host
  // uploads into the outbox, by path below it.
  mutable std::mutex addedMu_;
  std::map<std::string, int64_t> added_;

  std::mutex cfgMu_;
  config cfg_;

  std::shared_ptr<UpdateService> updates_;

  sharedText txt_{clock_};  // the shared text pad

  std::unique_ptr<SendService> send_;     // the outbox, downloads, ZIP and sharing
  std::unique_ptr<ReceivedFiles> files_;  // the list of received files
  // Last: destroyed first, while the settings its save callback uses remain.
  std::unique_ptr<deskManager> dm_;
  std::unique_ptr<deskService> desk_;  // its routes
  std::unique_ptr<HostService> host_;  // the host console's info and helpers
};

}  // namespace talmora
