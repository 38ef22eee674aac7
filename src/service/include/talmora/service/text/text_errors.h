#pragma once
// The failures the text pad tells apart, as codes of their own category (in
// the manner of Beast's http::error), each with its key in the message
// catalogue. Everything here is immutable and safe from any thread.
#include <string_view>
#include <system_error>

namespace talmora {

enum class TextError {
  no_hist = 1,  // restore names no history entry
  conflict,     // the change was based on a stale revision or epoch
  too_big,      // body or text over its limit
  rate,         // the client's rate-limit bucket is empty
  empty,        // nothing to save
  save_failed,  // the text file could not be written
  bad_request,  // wrong method, or a body that is not the JSON object of its route
};

const std::error_category& textCategory();
std::error_code make_error_code(TextError e);

// The catalogue key the pad answers a code with ("text_no_hist", ...).
std::string_view msgKey(TextError e);

}  // namespace talmora

template <>
struct std::is_error_code_enum<talmora::TextError> : std::true_type {};
