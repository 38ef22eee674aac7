#pragma once
// The lines the companion says about what a PC sent on one link that it
// refuses: malformed messages and file messages, clipboard content over the
// limit, and the frame that ended the link. One per link; used on the link's
// reader task only (the end line after Run has returned).
#include <functional>
#include <string>
#include <string_view>

#include "talmora/util/result.h"

namespace talmora::companion {

class LinkNotes {
 public:
  // name is the PC's, already printable; say gets each line.
  LinkNotes(std::string name, std::function<void(const std::string&)> say);

  // Every received plaintext, before the link dispatches it.
  void onFrame(std::string_view p);
  // A message the link dropped because it does not decode.
  void onDropped(std::string_view p, const Error& why);
  // The line for a link ended by the reader's error e; "" for an ordinary end
  // (the PC closed, the network went).
  std::string endLine(const Error& e) const;

  // A hostile PC could fill the terminal: after this many lines on one link
  // one more says that the rest pass without a line.
  static constexpr int kMaxLines = 5;

 private:
  void note(const std::string& line);

  std::string name_;
  std::function<void(const std::string&)> say_;
  int said_ = 0;
};

}  // namespace talmora::companion
