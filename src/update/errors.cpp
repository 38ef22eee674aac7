#include "talmora/update/errors.h"

namespace talmora::update {

Error updErr(std::string_view code, std::string_view detail) {
  Error e;
  e.key = std::string(code);
  e.text = detail.empty() ? e.key : e.key + ": " + std::string(detail);
  return e;
}

std::string updCode(const Error& e) {
  return e.key.rfind("upd_", 0) == 0 ? e.key : std::string(kUpdNet);
}

std::string updDetail(const Error& e) {
  if (e.key.rfind("upd_", 0) != 0) return e.text;
  if (e.text.size() > e.key.size() + 2 && e.text.compare(0, e.key.size() + 2, e.key + ": ") == 0) {
    return e.text.substr(e.key.size() + 2);
  }
  return {};
}

}  // namespace talmora::update
