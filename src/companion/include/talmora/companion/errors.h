#pragma once
// The failures of the companion that callers tell apart, as codes of one
// category: the private folder of the send socket and the companion at its
// other end. Immutable; safe from any thread.
#include <string>
#include <string_view>
#include <system_error>

#include "talmora/util/result.h"

namespace talmora::companion {

enum class error {
  no_runtime_dir = 1,  // $XDG_RUNTIME_DIR is unset, empty or not absolute
  unsafe_runtime_dir,  // it is not a folder of this user that only this user can enter
  already_running,     // another companion of this user holds the send socket
  no_companion,        // no companion answers at the send socket
  wrong_peer,          // the other end of the socket is another user
  bad_answer,          // the other end said something that is not an answer
};

const std::error_category& companionCategory();
std::error_code make_error_code(error e);
std::string_view errorText(error e);
// An Error with e's code and a text of its own.
Error makeError(error e, std::string text);

}  // namespace talmora::companion

template <>
struct std::is_error_code_enum<talmora::companion::error> : std::true_type {};
