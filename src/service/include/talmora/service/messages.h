#pragma once
// The HTTP API's messages (the catalogue's entries by their wire keys), the
// language of a request and the JSON answers. Everything here is safe to
// call from any thread.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "talmora/app/globals.h"
#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/util/json.h"
#include "talmora/util/result.h"
#include "talmora/util/texts.h"

namespace talmora {

// The text in lang ("ru" gives Russian, anything else English) of the
// message whose wire key is key, each argument filled into the next "%s".
// An unknown key yields the key itself; without arguments the text is
// returned as is.
std::string msgFor(std::string_view lang, std::string_view key, const MsgArgs& args = {});
// Whether the catalogue has the key.
bool hasMsg(std::string_view key);

// Whether a language tag names Russian or a language whose speakers get the
// Russian texts (ru, uk, be, kk, alone or followed by "-", "_" or ".").
bool isRuLang(std::string_view tag);
// "ru" or "en" for one request: X-Lang, then ?lang=, then Accept-Language,
// then uiLang.
std::string reqLang(const http::Request& req);

// An Error whose key is the message key and whose text is the uiLang text.
Error codeErr(std::string_view key);
// The same for an HTTP message of the catalogue.
Error codeErr(Txt key);

// Writes a JSON answer with its content type and status. Map-built objects
// (json) come out with sorted keys, records (ordered_json) in field order.
void writeJSON(http::Response& res, int status, const json& value);
void writeJSON(http::Response& res, int status, const ordered_json& value);
// A text assembled by a JSONWriter (the large listings).
void writeJSON(http::Response& res, int status, JSONWriter&& text);

// The error body {"error", "code", "args"} in lang; handlers that add keys
// (such as a state) start from it.
ordered_json errBody(std::string_view lang, std::string_view key, const MsgArgs& args = {});
// Answers with the error body in the request's language.
void apiErr(http::Response& res, const http::Request& req, int status, std::string_view key,
            const MsgArgs& args = {});
void apiErr(http::Response& res, const http::Request& req, int status, Txt key, const MsgArgs& args = {});

}  // namespace talmora
