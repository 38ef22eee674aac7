#include "talmora/deskmgr/desk_texts.h"

#include "talmora/app/format.h"
#include "talmora/app/ui_text.h"
#include "talmora/deskmgr/file_agent.h"

namespace talmora {
namespace {

std::string line(Txt t, const MsgArgs& args = {}) { return "  " + uiText(t, args); }

}  // namespace

namespace desktext {

std::string portFailed(int port, std::string_view err) {
  return line(Txt::kDeskPortFailed, {std::to_string(port), std::string(err)});
}

std::string discoveryFailed(std::string_view err) { return line(Txt::kDeskDiscoveryFailed, {std::string(err)}); }

std::string on() { return line(Txt::kDeskOn); }

std::string rejected(std::string_view err) { return line(Txt::kDeskRejected, {std::string(err)}); }

std::string connected(std::string_view peer) { return line(Txt::kDeskConnected, {std::string(peer)}); }

std::string disconnected(std::string_view peer) { return line(Txt::kDeskDisconnected, {std::string(peer)}); }

std::string noDisplay(std::string_view why) { return line(Txt::kDeskNoDisplay, {std::string(why)}); }

std::string clipTooBig() { return uiText(Txt::kDeskClipTooBig); }

}  // namespace desktext

std::string fileDoneLine(size_t count) {
  return line(Txt::kDeskFilesReceived, {nFiles(static_cast<int64_t>(count))});
}

std::string fileDoneTitle() { return uiText(Txt::kDeskFilesTitle); }

std::string fileDoneText(const std::vector<std::string>& names) {
  return uiText(Txt::kDeskFilesText, {names.size() == 1 ? names[0] : nFiles(static_cast<int64_t>(names.size()))});
}

void linuxFileAgent::OnDone(const desk::FileDoneMsg& m) {
  if (!m.ok) return;
  if (notify_) notify_(fileDoneTitle(), fileDoneText(m.names));
  if (console_) console_(fileDoneLine(m.names.size()));
}

}  // namespace talmora
