#pragma once
// Why receiving refuses a plan item or a chunk, as codes of one category (in
// the manner of Beast's http::error), each with its key in the message
// catalogue (also the "code" field of the answers). Callers compare an
// Error's ec with these codes, never its key or text. Immutable; safe from
// any thread.
#include <string>
#include <string_view>
#include <system_error>

#include "talmora/util/result.h"

namespace talmora {

enum class recvError {
  // A path a client named (plan items and chunks).
  bad_path = 1,   // a ".." part, or nothing usable
  empty_name,     // nothing left after cleaning
  too_deep,       // folders nested too deeply
  path_too_long,  // longer than Linux takes, or no room for a numbered name
  // Plan bodies and their items.
  bad_request,
  list_too_big,
  bad_size,
  // Chunk requests.
  bad_params,
  need_length,
  chunk_too_big,
  too_much_data,
  // The disk while a chunk is taken; the Error's text is the cause.
  create_failed,
  disk_error,
  write_failed,
  save_failed,
};

const std::error_category& recvCategory();
std::error_code make_error_code(recvError e);

// The catalogue key the answers give for e ("bad_path", "write_failed", ...).
std::string_view msgKey(recvError e);

// An Error with e's code and its message key as key and text.
Error makeError(recvError e);
// The same with a text of its own: the cause a message fills in.
Error makeError(recvError e, std::string text);

}  // namespace talmora

template <>
struct std::is_error_code_enum<talmora::recvError> : std::true_type {};
