#pragma once
// Questions on the terminal: a line, or a secret typed without echo when
// standard input is a terminal. One caller at a time (they read stdin).
#include <optional>
#include <string>

namespace talmora::companion {

// Writes prompt to standard error and reads one line from standard input;
// nullopt at its end.
std::optional<std::string> askLine(const std::string& prompt);
// The same with the terminal's echo off while typing.
std::optional<std::string> askSecret(const std::string& prompt);

}  // namespace talmora::companion
