#pragma once
// Update errors: one enum with its error category, as Beast's http::error.
// An update failure is an Error whose ec is one of these and whose text is
// the code's name alone or "name: detail". Pure functions, any thread.
#include <string>
#include <string_view>
#include <system_error>

#include "talmora/util/result.h"

namespace talmora::update {

enum class error {
  net = 1,   // no answer, another status, stalled or short
  server,    // the server's answer or the address is unusable
  sig,       // the manifest does not verify
  bad,       // the executable fails its size or fingerprint
  disk,      // a file of the update could not be written
  perm,      // the running executable could not be replaced
  notready,  // install asked for without a staged update
  restart,   // the new executable could not be started
  none,      // no update published or known
  cancel,    // the download was cancelled
  file,      // an update package is unreadable
  old,       // an update package is not newer than the running version
};

// The category of `error`; its message(ev) is the code's name.
const std::error_category& category();
std::error_code make_error_code(error e);

// The name the page and the console know a code by ("upd_net", ...).
std::string_view codeName(error e);
// The name of an update code; "upd_net" for a code of any other category,
// "" for none.
std::string codeName(const std::error_code& ec);

// The update error `code` with an optional detail.
Error updErr(error code, std::string_view detail = {});
// The code of an update error; error::net for any other error.
error updCode(const Error& e);

}  // namespace talmora::update

template <>
struct std::is_error_code_enum<talmora::update::error> : std::true_type {};
