#include "talmora/update/errors.h"

#include <array>

namespace talmora::update {
namespace {

// Indexed by the enum's value; the names are what the page translates.
constexpr std::array<std::string_view, 13> kNames = {
    "",         "upd_net",      "upd_server",  "upd_sig",  "upd_bad",    "upd_disk", "upd_perm",
    "upd_notready", "upd_restart", "upd_none", "upd_cancel", "upd_file", "upd_old"};

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "update"; }
  std::string message(int ev) const override {
    if (ev <= 0 || ev >= static_cast<int>(kNames.size())) return "upd_net";
    return std::string(kNames[static_cast<size_t>(ev)]);
  }
};

}  // namespace

const std::error_category& category() {
  static const Category c;
  return c;
}

std::error_code make_error_code(error e) { return {static_cast<int>(e), category()}; }

std::string_view codeName(error e) {
  const auto i = static_cast<size_t>(e);
  return i > 0 && i < kNames.size() ? kNames[i] : kNames[static_cast<size_t>(error::net)];
}

std::string codeName(const std::error_code& ec) {
  if (!ec) return {};
  if (ec.category() != category()) return std::string(codeName(error::net));
  return std::string(codeName(static_cast<error>(ec.value())));
}

Error updErr(error code, std::string_view detail) {
  Error e;
  e.ec = code;
  const std::string_view name = codeName(code);
  e.text = detail.empty() ? std::string(name) : std::string(name) + ": " + std::string(detail);
  return e;
}

error updCode(const Error& e) {
  if (e.ec.category() != category() || !e.ec) return error::net;
  return static_cast<error>(e.ec.value());
}

}  // namespace talmora::update
