// The layer against a real client: libcurl's Expect handling, chunked
// uploads, connection reuse and early answers to large uploads.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "talmora/http/router.h"
#include "test_client.h"

namespace talmora::http {
namespace {

using testing::TestServer;

struct CurlReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  long connects = 0;
};

size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

struct Upload {
  std::string data;
  size_t pos = 0;
};

size_t feed(char* p, size_t size, size_t n, void* in) {
  auto* u = static_cast<Upload*>(in);
  size_t k = std::min(size * n, u->data.size() - u->pos);
  std::memcpy(p, u->data.data() + u->pos, k);
  u->pos += k;
  return k;
}

class Curl {
 public:
  Curl() : h_(curl_easy_init()) {}
  ~Curl() { curl_easy_cleanup(h_); }
  enum Mode { expect, chunked, noExpect };
  // body: nullptr for GET.
  CurlReply perform(const std::string& url, const std::string* body = nullptr, Mode mode = expect) {
    CurlReply r;
    Upload up{body ? *body : std::string()};
    curl_slist* hdrs = nullptr;
    curl_easy_reset(h_);
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    if (body) {
      curl_easy_setopt(h_, CURLOPT_POST, 1L);
      curl_easy_setopt(h_, CURLOPT_READFUNCTION, feed);
      curl_easy_setopt(h_, CURLOPT_READDATA, &up);
      if (mode == chunked) {
        hdrs = curl_slist_append(hdrs, "Transfer-Encoding: chunked");
      } else {
        curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        hdrs = curl_slist_append(hdrs, mode == expect ? "Expect: 100-continue" : "Expect:");
      }
      curl_easy_setopt(h_, CURLOPT_HTTPHEADER, hdrs);
    }
    r.code = curl_easy_perform(h_);
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(h_, CURLINFO_NUM_CONNECTS, &r.connects);
    curl_slist_free_all(hdrs);
    return r;
  }

 private:
  CURL* h_;
};

Router routes() {
  Router r;
  r.exact("/sum", [](Request& req, Response& res) {
    auto b = req.readBody(64 << 20);
    if (!b) return res.send(413, "text/plain", b.error().key);
    uint64_t sum = 0;
    for (unsigned char c : *b) sum = sum * 31 + c;
    res.send(200, "text/plain", std::to_string(b->size()) + ":" + std::to_string(sum));
  });
  r.exact("/early", [](Request&, Response& res) { res.send(409, "application/json", "{\"offset\":0}\n"); });
  r.exact("/stream", [](Request&, Response& res) {
    for (int i = 0; i < 300; ++i) res.write(std::string(1000, static_cast<char>('a' + i % 26)));
  });
  return r;
}

std::string checksum(const std::string& s) {
  uint64_t sum = 0;
  for (unsigned char c : s) sum = sum * 31 + c;
  return std::to_string(s.size()) + ":" + std::to_string(sum);
}

TEST(Curl, UploadsWithExpectContinueAndChunkedAndReusesTheConnection) {
  TestServer srv(routes().handler());
  std::string base = "http://127.0.0.1:" + std::to_string(srv.port());
  std::string body(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
  Curl c;
  auto a = c.perform(base + "/sum", &body);
  ASSERT_EQ(a.code, CURLE_OK) << curl_easy_strerror(a.code);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, checksum(body));
  auto b = c.perform(base + "/sum", &body, Curl::chunked);
  ASSERT_EQ(b.code, CURLE_OK) << curl_easy_strerror(b.code);
  EXPECT_EQ(b.body, checksum(body));
  EXPECT_EQ(b.connects, 0);  // the same connection again
  auto s = c.perform(base + "/stream");
  ASSERT_EQ(s.code, CURLE_OK);
  EXPECT_EQ(s.body.size(), 300000u);
  EXPECT_EQ(s.connects, 0);
}

TEST(Curl, LargeUploadAnsweredEarlyStillGetsItsAnswer) {
  TestServer srv(routes().handler());
  std::string base = "http://127.0.0.1:" + std::to_string(srv.port());
  std::string body(16 * 1024 * 1024, 'u');
  Curl c;
  for (auto mode : {Curl::expect, Curl::chunked, Curl::noExpect}) {
    SCOPED_TRACE(mode);
    auto r = c.perform(base + "/early", &body, mode);
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, "{\"offset\":0}\n");
    // The next request works whether or not the connection survived.
    auto n = c.perform(base + "/stream");
    ASSERT_EQ(n.code, CURLE_OK);
    EXPECT_EQ(n.body.size(), 300000u);
  }
}

}  // namespace
}  // namespace talmora::http
