#pragma once
// The page served at "/", built into the program. Immutable; safe from any thread.
#include <string_view>

namespace talmora {

// The bytes of the embedded index page, exactly as built.
std::string_view indexPage();

}  // namespace talmora
