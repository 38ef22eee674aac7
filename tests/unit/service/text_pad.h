#pragma once
// A shared text store on a ManualClock, with helpers that keep each change
// based on the current revision. One per test; not shared between threads
// (the store itself is).
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "talmora/service/text/shared_text.h"
#include "talmora/util/clock.h"

namespace talmora::testing {

struct Pad {
  ManualClock clock;
  SharedText st{clock};

  // A change based on the current revision, then a step of the clock.
  TextSetResult put(std::string_view text, std::chrono::milliseconds after = std::chrono::milliseconds(100),
                    std::string from = "a") {
    auto r = st.set(text, st.rev(), st.epoch(), std::move(from), "cid", "");
    clock.advance(after);
    return r;
  }
  // Each prefix of word in turn, as typing does.
  void type(std::string_view word, std::string_view onto = "") {
    for (size_t i = 1; i <= word.size(); ++i) put(std::string(onto) + std::string(word.substr(0, i)));
  }
  std::vector<std::string> histTexts() const {
    std::vector<std::string> v;
    for (auto& h : st.history()) v.push_back(h.text);
    return v;
  }
};

}  // namespace talmora::testing
