#pragma once
// Update errors: an Error whose key is one of the update codes below and whose
// text is the code alone or "code: detail". Pure functions.
#include <string>
#include <string_view>

#include "talmora/util/result.h"

namespace talmora::update {

inline constexpr std::string_view kUpdNet = "upd_net";
inline constexpr std::string_view kUpdServer = "upd_server";
inline constexpr std::string_view kUpdSig = "upd_sig";
inline constexpr std::string_view kUpdBad = "upd_bad";
inline constexpr std::string_view kUpdDisk = "upd_disk";
inline constexpr std::string_view kUpdPerm = "upd_perm";
inline constexpr std::string_view kUpdNotReady = "upd_notready";
inline constexpr std::string_view kUpdRestart = "upd_restart";
inline constexpr std::string_view kUpdNone = "upd_none";
inline constexpr std::string_view kUpdCancel = "upd_cancel";
inline constexpr std::string_view kUpdFile = "upd_file";
inline constexpr std::string_view kUpdOld = "upd_old";

// The update error `code` with an optional detail.
Error updErr(std::string_view code, std::string_view detail = {});
// The code of an update error; "upd_net" for any other error.
std::string updCode(const Error& e);
// The detail of an update error (empty when it has none); the whole text of
// any other error.
std::string updDetail(const Error& e);

}  // namespace talmora::update
