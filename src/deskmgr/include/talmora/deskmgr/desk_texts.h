#pragma once
// The shared desk's console lines, in uiLang, each with its two leading
// spaces. Pure apart from reading uiLang.
#include <string>
#include <string_view>

namespace talmora::desktext {

std::string portFailed(int port, std::string_view err);
std::string discoveryFailed(std::string_view err);
std::string on();
std::string rejected(std::string_view err);
std::string connected(std::string_view peer);
std::string disconnected(std::string_view peer);
// Switched on where no X11 display could be opened.
std::string noDisplay(std::string_view why);
// The note of the status when the clipboard was too big to share.
std::string clipTooBig();

}  // namespace talmora::desktext
