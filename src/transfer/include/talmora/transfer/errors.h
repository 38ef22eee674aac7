#pragma once
// The transfer library's failures as codes of one category (in the manner of
// Beast's http::error), with their texts. Callers compare an Error's ec with
// these codes, never its text. Immutable; safe from any thread.
#include <string_view>
#include <system_error>

#include "talmora/util/result.h"

namespace talmora {

enum class transferError {
  unexpected_eof = 1,  // the source ended before the count was reached
  short_write,         // the sink took fewer bytes than it was given, naming no error
};

const std::error_category& transferCategory();
std::error_code make_error_code(transferError e);

// The text of e ("unexpected EOF", "short write").
std::string_view errorText(transferError e);

// An Error with e's code and text.
Error makeError(transferError e);

}  // namespace talmora

template <>
struct std::is_error_code_enum<talmora::transferError> : std::true_type {};
