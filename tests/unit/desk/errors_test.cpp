#include "talmora/desk/errors.h"

#include <gtest/gtest.h>

#include <set>

namespace talmora::desk {
namespace {

TEST(DeskErrors, EveryCodeHasItsOwnTextInTheCatalogue) {
  // The texts are what the console and the peer tool show; they stay exactly
  // these whatever the codes are.
  const struct {
    error code;
    const char* text;
  } cases[] = {
      {error::eof, "EOF"},
      {error::unexpected_eof, "unexpected EOF"},
      {error::timeout, "i/o timeout"},
      {error::stream_closed, "use of closed connection"},
      {error::bad_frame, "one-desk: bad frame"},
      {error::old_version, "one-desk: first handshake version refused"},
      {error::replay, "one-desk: replay or out-of-order frame"},
      {error::wrong_pin, "one-desk: handshake failed (wrong PIN?)"},
      {error::low_order_key, "one-desk: key agreement refused the peer's public key (low-order point)"},
      {error::crypto_failed, "one-desk: crypto failed"},
      {error::link_closed, "one-desk: link closed"},
      {error::short_message, "one-desk: short message"},
      {error::unknown_type, "one-desk: unknown message type"},
      {error::bad_hello, "one-desk: bad hello"},
      {error::bad_file_msg, "one-desk: bad file message"},
      {error::discovery_stopped, "one-desk: discovery stopped"},
      {error::bad_address, "one-desk: not an IPv4 address"},
      {error::resolve_failed, "one-desk: cannot resolve"},
      {error::clipboard_busy, "clipboard busy"},
  };
  std::set<std::string> texts;
  for (const auto& c : cases) {
    const std::error_code ec = c.code;
    EXPECT_EQ(&ec.category(), &deskCategory());
    EXPECT_EQ(errorText(c.code), c.text);
    EXPECT_EQ(ec.message(), c.text);
    const Error e = makeError(c.code);
    EXPECT_EQ(e.ec, c.code) << c.text;
    EXPECT_EQ(e.text, c.text);
    texts.insert(c.text);
  }
  EXPECT_EQ(texts.size(), std::size(cases));
  EXPECT_STREQ(deskCategory().name(), "desk");
}

TEST(DeskErrors, CodesAreComparedNotTexts) {
  // A detail in the text keeps the code; the same text under another
  // category is another error.
  const Error detailed = makeError(error::bad_address, "one-desk: not an IPv4 address: x");
  EXPECT_EQ(detailed.ec, error::bad_address);
  const Error lookalike{"EOF"};
  EXPECT_NE(lookalike.ec, error::eof);
  const std::error_code sys(1, std::generic_category());
  EXPECT_NE(sys, make_error_code(static_cast<error>(1)));
}

}  // namespace
}  // namespace talmora::desk
