#include "talmora/service/messages.h"

#include <gtest/gtest.h>

#include "service_fixture.h"
#include "talmora/app/globals.h"
#include "talmora/http/request.h"

namespace talmora {
namespace {

http::Request makeRequest(std::vector<std::pair<std::string, std::string>> headers, std::string target = "/") {
  http::Headers h;
  for (const auto& [k, v] : headers) h.add(k, v);
  return http::Request(nullptr, "GET", std::move(target), std::move(h), "127.0.0.1:5000");
}

struct LangGuard {
  std::string saved = uiLang;
  explicit LangGuard(std::string lang) { uiLang = std::move(lang); }
  ~LangGuard() { uiLang = saved; }
};

TEST(Messages, MsgForFillsArgumentsAndFallsBackToTheKey) {
  struct Case {
    std::string lang, key;
    MsgArgs args;
    std::string want;
  } cases[] = {
      {"en", "too_many", {"30"}, "Too many wrong attempts. Wait 30 s."},
      {"ru", "too_many", {"30"}, "Слишком много неверных попыток. Подождите 30 сек."},
      {"de", "bad_pin", {}, "Wrong PIN"},            // anything but "ru" is English
      {"RU", "bad_pin", {}, "Wrong PIN"},            // the language must be exactly "ru"
      {"en", "too_many", {}, "Too many wrong attempts. Wait %s s."},  // no arguments: unformatted
      {"en", "xyz", {}, "xyz"},
      {"ru", "xyz", {"1"}, "xyz"},                   // unknown keys are never formatted
      {"en", "disk_error", {"100% full"}, "Disk error: 100% full"},  // a "%" in an argument stays
      {"en", "text_too_big", {"256"}, "The text is too large — 256 KB at most. Send it as a file instead."},
      {"ru", "sendto_failed", {}, "Не получилось добавить пункт в контекстное меню файлового менеджера."},
      {"en", "sendto_failed", {}, "Couldn't add the item to the file manager's right-click menu."},
  };
  for (const auto& c : cases) EXPECT_EQ(msgFor(c.lang, c.key, c.args), c.want) << c.lang << " " << c.key;
}

TEST(Messages, CatalogueHasAllTwentyNineKeysInBothLanguages) {
  const char* keys[] = {"bad_request", "pin_required", "host_only", "too_many", "bad_pin", "list_too_big",
                        "bad_path", "empty_name", "too_deep", "bad_size", "bad_params", "need_length",
                        "chunk_too_big", "too_much_data", "disk_error", "create_failed", "write_failed",
                        "save_failed", "open_failed", "fw_failed", "remove_failed", "remove_gone", "sendto_failed",
                        "no_files", "text_too_big", "text_rate", "text_conflict", "text_empty", "text_no_hist"};
  for (const char* k : keys) {
    EXPECT_TRUE(hasMsg(k)) << k;
    EXPECT_NE(msgFor("en", k), msgFor("ru", k)) << k;
  }
  EXPECT_EQ(msgFor("en", "bad_request"), "Invalid request");
  EXPECT_EQ(msgFor("ru", "pin_required"), "Нужен PIN-код");
  EXPECT_EQ(msgFor("en", "host_only"), "Available only on this computer");
}

TEST(Messages, IsRuLangMatchesTheCodesAndTheirSeparators) {
  struct Case {
    const char* tag;
    bool want;
  } cases[] = {
      {"ru", true},     {"RU-ru", true},  {"uk_UA", true}, {"be.UTF-8", true}, {"kk", true},
      {"  ru-RU  ", true}, {"en-US", false}, {"russian", false}, {"rux", false}, {"", false},
      {"r", false},     {"ru;q=0.9", false}, {"kk-", true}, {"de", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRuLang(c.tag), c.want) << "'" << c.tag << "'";
}

TEST(Messages, ReqLangTakesTheFirstRuleThatAnswers) {
  LangGuard lang("ru");
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string target;
    std::string want;
  } cases[] = {
      {{{"X-Lang", "en"}, {"Accept-Language", "ru-RU"}}, "/", "en"},
      {{{"X-Lang", "de"}, {"Accept-Language", "en-US"}}, "/", "en"},  // unusable X-Lang is skipped
      {{{"X-Lang", "EN"}}, "/?lang=en", "en"},                         // exact match only
      {{}, "/api/x?lang=ru", "ru"},
      {{{"Accept-Language", "en-GB"}}, "/?lang=ru", "ru"},             // the query beats the header
      {{{"Accept-Language", "en"}}, "/?lang=xx&lang=ru", "en"},        // only the first value counts
      {{{"Accept-Language", "uk-UA,en;q=0.8"}}, "/", "ru"},
      {{{"Accept-Language", "en-GB,ru;q=0.9"}}, "/", "en"},
      {{{"Accept-Language", "ru;q=0.9"}}, "/", "en"},                  // quality suffixes stay
      {{{"Accept-Language", "ru-RU"}}, "/", "ru"},
      {{}, "/", "ru"},                                                 // nothing: uiLang
      {{{"Accept-Language", ""}}, "/", "ru"},
  };
  for (const auto& c : cases) {
    http::Request req = makeRequest(c.headers, c.target);
    EXPECT_EQ(reqLang(req), c.want) << c.target;
  }
  LangGuard en("en");
  EXPECT_EQ(reqLang(makeRequest({})), "en");
}

TEST(Messages, CodeErrCarriesTheKeyAndTheConsoleText) {
  LangGuard lang("ru");
  Error e = codeErr("bad_path");
  EXPECT_EQ(e.key, "bad_path");
  EXPECT_EQ(e.text, "Недопустимый путь");
}

TEST(Messages, ErrBodyKeepsFieldOrderAndAlwaysHasAnArray) {
  EXPECT_EQ(encodeJSON(errBody("en", "bad_request")), "{\"error\":\"Invalid request\",\"code\":\"bad_request\",\"args\":[]}\n");
  EXPECT_EQ(encodeJSON(errBody("ru", "too_many", {"12"})),
            "{\"error\":\"Слишком много неверных попыток. Подождите 12 сек.\",\"code\":\"too_many\",\"args\":[\"12\"]}\n");
}

// writeJSON is checked on the wire: headers, escapes, key order, newline.
TEST(Messages, WriteJSONEscapesMarkupSortsMapsAndKeepsRecords) {
  auto l = http::Listener::open("127.0.0.1", 0);
  ASSERT_TRUE(l) << l.error().text;
  int port = (*l)->port();
  http::Server srv(std::move(*l), [](http::Request& req, http::Response& res) {
    if (req.path() == "/map") {
      json m = json::object();
      m["zeta"] = 1;
      m["alpha"] = "<b>&</b>";
      m["Mid"] = std::string("bad \xff byte");
      writeJSON(res, 201, m);
    } else {
      ordered_json r = ordered_json::object();
      r["zeta"] = 1;
      r["alpha"] = "x>y";
      writeJSON(res, 200, r);
    }
  });
  std::thread t([&] { (void)srv.serve(); });
  auto m = testing::rawRequest(port, "GET", "/map", {"Host: x"});
  auto r = testing::rawRequest(port, "GET", "/rec", {"Host: x"});
  srv.stop();
  t.join();
  EXPECT_EQ(m.status, 201);
  EXPECT_EQ(m.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(m.body, "{\"Mid\":\"bad \xEF\xBF\xBD byte\",\"alpha\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\",\"zeta\":1}\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"zeta\":1,\"alpha\":\"x\\u003ey\"}\n");
}

}  // namespace
}  // namespace talmora
