#include "talmora/service/messages.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "talmora/util/utf.h"

namespace talmora {

bool hasMsg(std::string_view key) { return fromWireKey(key).has_value(); }

std::string msgFor(std::string_view lang, std::string_view key, const MsgArgs& args) {
  const std::optional<Txt> t = fromWireKey(key);
  return t ? textFor(lang, *t, args) : std::string(key);
}

bool isRuLang(std::string_view tag) {
  std::string t(trimSpace(tag));
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view code : {"ru", "uk", "be", "kk"}) {
    if (t == code) return true;
    if (t.size() > code.size() && t.compare(0, code.size(), code) == 0) {
      char sep = t[code.size()];
      if (sep == '-' || sep == '_' || sep == '.') return true;
    }
  }
  return false;
}

std::string reqLang(const http::Request& req) {
  std::string_view x = req.header("X-Lang");
  if (x == "ru" || x == "en") return std::string(x);
  if (auto q = req.query("lang"); q && (*q == "ru" || *q == "en")) return *q;
  std::string_view al = req.header("Accept-Language");
  if (!al.empty()) {
    std::string_view first = al.substr(0, al.find(','));
    return isRuLang(first) ? "ru" : "en";
  }
  return uiLang;
}

Error codeErr(std::string_view key) {
  Error e;
  e.text = msgFor(uiLang, key);
  e.key = std::string(key);
  return e;
}

Error codeErr(Txt key) { return codeErr(wireKey(key)); }

namespace {
template <typename J>
void writeAny(http::Response& res, int status, const J& value) {
  res.send(status, "application/json; charset=utf-8", encodeJSON(value));
}
}  // namespace

void writeJSON(http::Response& res, int status, const json& value) { writeAny(res, status, value); }
void writeJSON(http::Response& res, int status, const ordered_json& value) { writeAny(res, status, value); }
void writeJSON(http::Response& res, int status, JSONWriter&& text) {
  res.send(status, "application/json; charset=utf-8", std::move(text).finish());
}

ordered_json errBody(std::string_view lang, std::string_view key, const MsgArgs& args) {
  ordered_json body = ordered_json::object();
  body["error"] = msgFor(lang, key, args);
  body["code"] = std::string(key);
  body["args"] = ordered_json::array();
  for (const auto& a : args) body["args"].push_back(a);
  return body;
}

void apiErr(http::Response& res, const http::Request& req, int status, std::string_view key, const MsgArgs& args) {
  writeJSON(res, status, errBody(reqLang(req), key, args));
}

void apiErr(http::Response& res, const http::Request& req, int status, Txt key, const MsgArgs& args) {
  apiErr(res, req, status, wireKey(key), args);
}

}  // namespace talmora
