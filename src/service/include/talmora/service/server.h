#pragma once
// The web service's root: newServer builds the shared context (folders,
// settings, login, lastActivity, console, Env and its clock, the platform
// services) and the feature services (receiving, text, sending, desk, host,
// update), each built from the context alone, owning its state, its locks
// and its handlers; routes() is the one route table naming every
// route's guards and handler. Threading: a Server is shared by all request
// threads; it holds no state of its own beyond the services, which state
// their own contracts.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "talmora/app/config.h"
#include "talmora/http/handler.h"
#include "talmora/service/context.h"
#include "talmora/service/guards.h"
#include "talmora/service/update/update_service.h"
#include "talmora/platform/factory.h"
#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora {

class Server;
class Receiving;
class TextService;
class SendService;
class DeskManager;
class deskService;
class HostService;

// Builds the Server for the save folder dir (absolute) listening on port:
// creates the temporary and outbox folders and clears stale partial uploads.
// env carries every file-system call and program start of the services, and
// its clock is theirs (the lock-out, the clean-up, the progress; a test Env
// moves it); the file manager, the firewall and the "Send to" entries are
// platform's (the factory's in the program, a test's own in tests). With
// update options the update service is built too (its log the console lines
// unless they say otherwise).
Result<std::unique_ptr<Server>> newServer(const std::string& dir, int port, const Config& cfg, Env& env,
                                          platform::ServicePlatform platform,
                                          std::optional<UpdateServiceOptions> updates = std::nullopt);

// The session token of these settings: the first 20 bytes of
// SHA-256(Secret ":" PIN) as 40 lower-case hex digits.
std::string sessionToken(const Config& cfg);

// The headers every answer carries, also those the HTTP layer gives itself.
const std::vector<std::pair<std::string, std::string>>& securityHeaders();

class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // The handler of the whole service: the security headers, then the routes.
  http::Handler routes();

  // The host, or a request with the valid session cookie.
  bool authed(const http::Request& req) const { return ctx_->login.authed(req); }
  const Login& login() const { return ctx_->login; }
  Login& login() { return ctx_->login; }

  // Login bookkeeping: counts one wrong PIN of an address, and the lock-out
  // left for it (zero or negative when there is none).
  void registerFail(const std::string& addr);
  std::chrono::steady_clock::duration lockedFor(const std::string& addr) const;

  // Handlers of the core routes.
  void handleIndex(http::Request& req, http::Response& res);
  void handleHello(http::Request& req, http::Response& res);
  void handleWhoami(http::Request& req, http::Response& res);
  void handleLogin(http::Request& req, http::Response& res);
  // The host console's side of the login: the one-time token its QR codes
  // carry, the devices that used the session, and signing them all out.
  void handleHostPair(http::Request& req, http::Response& res);
  void handleHostDevices(http::Request& req, http::Response& res);
  void handleSignOutAll(http::Request& req, http::Response& res);

  const std::string& dir() const { return ctx_->dir; }
  const std::string& tmp() const { return ctx_->tmp; }
  const std::string& out() const { return ctx_->out; }
  int port() const { return ctx_->port; }
  const std::string& pin() const { return ctx_->login.pin(); }
  std::string token() const { return ctx_->login.token(); }
  const std::string& hostname() const { return ctx_->hostname; }
  std::atomic<int64_t>& lastActivity() { return ctx_->lastActivity; }

  Receiving& recv() { return *recv_; }
  TextService& text() { return *text_; }
  SendService& send() { return *send_; }
  // The shared desk, created with the Server; start-up calls its Start.
  DeskManager& dm();
  // The update service when newServer was given update options, else null;
  // start-up calls its start.
  UpdateService* updates() { return updates_.get(); }

 private:
  friend Result<std::unique_ptr<Server>> newServer(const std::string&, int, const Config&, Env&,
                                                   platform::ServicePlatform, std::optional<UpdateServiceOptions>);
  Server();  // in server.cpp, where the service types are complete

  std::unique_ptr<ServiceContext> ctx_;  // first: every service below uses it
  std::unique_ptr<Receiving> recv_;      // plan, chunks, activity, received files
  std::unique_ptr<TextService> text_;    // the shared text pad
  std::unique_ptr<SendService> send_;    // the outbox, downloads, ZIP and sharing
  std::unique_ptr<UpdateService> updates_;  // the update state and its tasks
  std::unique_ptr<HostService> host_;       // the host console's info and helpers
  // Last: destroyed first, so the desk manager's connection tasks end while
  // the services they call (the outbox references) remain.
  std::unique_ptr<deskService> desk_;
};

}  // namespace talmora
