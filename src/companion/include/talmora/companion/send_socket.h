#pragma once
// The socket through which `send` hands paths to the companion that runs for
// this user: a Unix stream socket in $XDG_RUNTIME_DIR that only this user
// can reach (the folder must be the user's with mode 0700, the socket file is
// 0600, and each end checks the other's uid with SO_PEERCRED). A lock file
// beside it tells a live companion from a socket file left by one that ended.
//
// The request is the absolute paths, each ended by a NUL byte, then one more
// NUL; the answer is one line per path in the same order, "+ TEXT" for a path
// taken and "- TEXT" for one refused, TEXT without control characters.
//
// SendListener serves on its own thread (one connection at a time) and calls
// the handler there; sendToCompanion may run on any thread.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora::companion {

struct SendReply {
  bool ok = false;
  std::string text;  // one line
  friend bool operator==(const SendReply&, const SendReply&) = default;
};

// Called with the paths of one request; one reply per path, in order.
using SendHandler = std::function<std::vector<SendReply>(const std::vector<std::string>& paths)>;

// path is an absolute folder, not a link, owned by uid, with mode 0700;
// else error::unsafe_runtime_dir with a text saying what is wrong.
Status checkPrivateDir(Env& env, const std::string& path, unsigned uid);
// $XDG_RUNTIME_DIR once checked with checkPrivateDir for this user;
// error::no_runtime_dir when it is unset, empty or relative.
Result<std::string> runtimeDir(Env& env);
std::string sendSocketPath(const std::string& dir);

// The request's bytes, and the paths read back from them (nullopt when the
// bytes are not a whole request).
std::string encodeSendRequest(const std::vector<std::string>& paths);
std::optional<std::vector<std::string>> decodeSendRequest(std::string_view bytes);
std::string encodeSendReplies(const std::vector<SendReply>& replies);
std::optional<std::vector<SendReply>> decodeSendReplies(std::string_view bytes);

class SendListener {
 public:
  // Serves the socket of dir (already checked) for the user uid. Fails with
  // error::already_running while another companion holds the lock; a socket
  // file left behind by one that ended is replaced.
  static Result<std::unique_ptr<SendListener>> open(Env& env, const std::string& dir, SendHandler handler,
                                                    unsigned uid);
  // Stops the thread (a request being answered is cut off) and removes the
  // socket file.
  ~SendListener();
  SendListener(const SendListener&) = delete;
  SendListener& operator=(const SendListener&) = delete;

  const std::string& path() const { return path_; }

 private:
  SendListener(Env& env, std::string path, std::unique_ptr<File> lock, int listenFd, int wakeFd, SendHandler handler,
               unsigned uid);
  void loop(std::stop_token stop);
  void serve(int fd);

  Env& env_;
  std::string path_;
  std::unique_ptr<File> lock_;  // flock'ed while this companion runs
  int listenFd_;
  int wakeFd_;  // an eventfd the destructor writes to end the loop's poll
  SendHandler handler_;
  unsigned uid_;
  std::jthread task_;
};

// Hands paths to the companion serving dir for the user uid and returns its
// replies. error::no_companion when none runs there, error::wrong_peer when
// the socket's owner or peer is another user, error::bad_answer when the
// answer is cut off or malformed.
Result<std::vector<SendReply>> sendToCompanion(Env& env, const std::string& dir,
                                               const std::vector<std::string>& paths, unsigned uid);

}  // namespace talmora::companion
