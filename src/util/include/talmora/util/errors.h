#pragma once
// The util library's own failures as codes of one category (in the manner of
// Beast's http::error); errno-based failures keep std::generic_category.
// Callers compare an Error's ec with these codes, never its text or key.
// Immutable; safe from any thread.
#include <string_view>
#include <system_error>

#include "talmora/util/result.h"

namespace talmora {

enum class utilError {
  // cleanRel: what a client's relative path cannot be.
  bad_path = 1,  // a ".." part
  empty_name,    // nothing left after cleaning
  too_deep,      // more parts than a path may have
};

const std::error_category& utilCategory();
std::error_code make_error_code(utilError e);

// The message key of e, as the product's catalogue and answers name it.
std::string_view msgKey(utilError e);

// An Error with e's code; its key and text are e's message key, for the
// caller to translate.
Error makeError(utilError e);

}  // namespace talmora

template <>
struct std::is_error_code_enum<talmora::utilError> : std::true_type {};
