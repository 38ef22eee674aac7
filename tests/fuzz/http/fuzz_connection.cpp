// Arbitrary bytes from a client into one connection of the HTTP layer. The
// handler echoes what it was given and behaves in one of several ways chosen
// by the path's second character (reads the body whole, in pieces, partly,
// not at all, answers before reading, streams a large answer, ...). What comes
// back must always be well-formed answers; a body read whole must have the
// announced length.
#include <cstdint>
#include <string>
#include <string_view>

#include "drive_connection.h"
#include "talmora/http/request.h"
#include "talmora/http/response.h"

using namespace talmora;
using talmora::fuzz::parseReplies;

namespace {

std::string describe(const http::Request& req) {
  std::string s = req.method() + "\n" + req.target() + "\n" + req.path() + "\n" + req.rawQuery() + "\n";
  for (const auto& [k, v] : req.headers().fields()) s += k + ": " + v + "\n";
  if (auto v = req.query("q")) s += "q=" + *v + "\n";
  if (auto v = req.cookie("c")) s += "c=" + *v + "\n";
  if (auto n = req.contentLength()) s += "len=" + std::to_string(*n) + "\n";
  return s;
}

void handle(http::Request& req, http::Response& res) {
  res.headers().set("X-Fuzz-Method", req.method());
  char mode = req.path().size() > 1 ? req.path()[1] : 'r';
  std::string out = describe(req);
  switch (mode) {
    case 's': {  // a small limit
      auto b = req.readBody(16);
      if (b) {
        FUZZ_CHECK(b->size() <= 16);
        out += *b;
      } else {
        out += b.error().text;
      }
      break;
    }
    case 'p': {  // odd-sized pieces
      char buf[7];
      for (int i = 0; i < 4096; ++i) {
        auto r = req.read(buf, sizeof buf);
        if (!r || *r == 0) break;
        FUZZ_CHECK(*r <= sizeof buf);
        out.append(buf, *r);
      }
      break;
    }
    case 'n':  // leaves the body unread
      break;
    case 'h': {  // the head goes out before the body is read
      res.writeHeader(200);
      res.flush();
      auto b = req.readBody(1 << 20);
      if (b) out += *b;
      break;
    }
    case 'a': {  // gives up on the body after one piece
      char buf[5];
      (void)req.read(buf, sizeof buf);
      req.abortRead();
      auto r = req.read(buf, sizeof buf);
      FUZZ_CHECK(!r || *r == 0);
      break;
    }
    case 'b': {  // a large streamed answer
      res.writeHeader(200);
      std::string chunk(70 << 10, 'x');
      for (int i = 0; i < 3 && res.write(chunk); ++i) {
      }
      break;
    }
    case 'l': {  // announces more than it sends
      res.headers().set("Content-Length", "100");
      res.writeHeader(200);
      res.write("short");
      return;
    }
    case 'x':  // a handler fault
      throw std::runtime_error("boom");
    default: {
      auto b = req.readBody(1 << 20);
      if (b) {
        if (auto n = req.contentLength()) FUZZ_CHECK(static_cast<int64_t>(b->size()) == *n);
        out += *b;
      } else {
        out += b.error().text;
      }
    }
  }
  res.headers().set("Content-Type", "text/plain");
  res.write(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const http::ServerOptions opts = fuzz::fuzzOptions();
  static const http::Handler handler = handle;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = fuzz::driveConnection(in, handler, opts, "127.0.0.1:4000");
  auto replies = parseReplies(out);
  for (const auto& r : replies) {
    // Only the layer's own refusals come without the handler's mark.
    if (r.status != 100 && !r.header("X-Fuzz-Method")) FUZZ_CHECK(r.status == 400 || r.status == 431 || r.status == 503);
  }
  return 0;
}
