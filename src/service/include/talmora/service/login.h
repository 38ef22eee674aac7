#pragma once
// The login of devices: the PIN, the session token their cookie carries,
// the wrong-PIN lock-out, the one-time tokens of the QR codes and the
// devices that used the session. Thread-safe: the PIN never changes; the
// session token is replaced under its own lock (replaceToken), and the
// lock-out, the pairing tokens and the device list keep their own locks.
#include <mutex>
#include <string>

#include "talmora/http/request.h"
#include "talmora/service/devices.h"
#include "talmora/service/lockout.h"
#include "talmora/service/pair_tokens.h"
#include "talmora/util/clock.h"

namespace talmora {

class Login {
 public:
  Login(std::string pin, std::string token, Clock& clock)
      : clock_(clock), pin_(std::move(pin)), token_(std::move(token)), lockout_(clock), pairing_(clock) {}
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;

  const std::string& pin() const { return pin_; }
  // The session token now (the value of the session cookie).
  std::string token() const;
  Lockout& lockout() { return lockout_; }
  const Lockout& lockout() const { return lockout_; }
  PairTokens& pairing() { return pairing_; }
  const DeviceList& devices() const { return devices_; }

  // The host, or a request with the valid session cookie (compared in
  // constant time); such a device is noted in devices().
  bool authed(const http::Request& req) const;
  // A device that has just logged in: noted in devices() at once.
  void noteDevice(const http::Request& req) const;
  // Makes `token` the session token: every cookie handed out before stops
  // working, and so does every pairing token; the device list starts anew.
  void replaceToken(std::string token);

 private:
  Clock& clock_;
  const std::string pin_;
  mutable std::mutex tokenMu_;  // guards token_; taken before the device list's lock
  std::string token_;
  Lockout lockout_;
  PairTokens pairing_;
  // Who used the session is bookkeeping beside the answer, so authed stays
  // a question; the list has its own lock.
  mutable DeviceList devices_;
};

}  // namespace talmora
