#include "talmora/service/text/text_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "talmora/service/messages.h"

namespace talmora {
namespace {

// A key the catalogue lacks would reach the page as the bare key.
TEST(TextErrors, EveryCodeAnswersWithAKeyOfTheCatalogue) {
  for (TextError code : {TextError::no_hist, TextError::conflict, TextError::too_big, TextError::rate,
                         TextError::empty, TextError::save_failed, TextError::bad_request}) {
    std::string key(msgKey(code));
    EXPECT_TRUE(hasMsg(key)) << static_cast<int>(code);
    std::error_code ec = code;
    EXPECT_EQ(&ec.category(), &textCategory());
    EXPECT_EQ(ec.message(), msgFor("en", key)) << key;
  }
}

}  // namespace
}  // namespace talmora
