#pragma once
// The failures of the desk library as codes of one category (in the manner of
// Beast's http::error), with the catalogue of their texts. Callers compare an
// Error's ec with these codes, never its text. Immutable; safe from any thread.
#include <string>
#include <string_view>
#include <system_error>

#include "talmora/util/result.h"

namespace talmora::desk {

enum class error {
  // Streams.
  eof = 1,         // the stream ended before the first byte of a read
  unexpected_eof,  // it ended part-way through a piece
  timeout,         // the read or write deadline passed
  stream_closed,   // the stream or listener was closed
  // The secure channel.
  bad_frame,      // a length or version the channel does not take
  old_version,    // a first-version handshake while that version is refused
  replay,         // a frame that fails authentication
  wrong_pin,      // the peer's confirmation tag does not match
  low_order_key,  // the peer's public key gives an all-zero secret
  crypto_failed,  // the crypto library failed (its detail is in the text)
  // Messages and the link.
  link_closed,
  short_message,
  unknown_type,
  bad_hello,
  bad_file_msg,
  // Discovery, addresses, the clipboard.
  discovery_stopped,
  bad_address,
  resolve_failed,
  clipboard_busy,
};

const std::error_category& deskCategory();
std::error_code make_error_code(error e);

// The catalogue text of e; those of the channel, messages and link begin with
// "one-desk: ".
std::string_view errorText(error e);

// An Error with e's code and its catalogue text.
Error makeError(error e);
// The same with a text of its own (the catalogue text with its detail).
Error makeError(error e, std::string text);

}  // namespace talmora::desk

template <>
struct std::is_error_code_enum<talmora::desk::error> : std::true_type {};
