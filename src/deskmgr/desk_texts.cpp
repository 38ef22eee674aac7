#include "talmora/deskmgr/desk_texts.h"

#include "talmora/app/format.h"
#include "talmora/app/globals.h"
#include "talmora/deskmgr/file_agent.h"

namespace talmora {
namespace {

bool ru() { return uiLang == "ru"; }

std::string line(std::string_view en, std::string_view rus) { return "  " + std::string(ru() ? rus : en); }

}  // namespace

namespace desktext {

std::string portFailed(int port, std::string_view err) {
  const std::string p = std::to_string(port);
  const std::string e(err);
  return ru() ? "  «Один стол»: не удалось открыть порт " + p + ": " + e : "  Raz udiz: couldn't open port " + p + ": " + e;
}

std::string discoveryFailed(std::string_view err) {
  const std::string e(err);
  return ru() ? "  «Один стол»: поиск по сети недоступен: " + e : "  Raz udiz: discovery unavailable: " + e;
}

std::string on() { return line("Raz udiz is on — waiting for a Mac to connect.", "«Один стол» включён — ждёт подключения Mac."); }

std::string rejected(std::string_view err) {
  const std::string e(err);
  return ru() ? "  «Один стол»: подключение отклонено (PIN?): " + e : "  Raz udiz: connection rejected (PIN?): " + e;
}

std::string connected(std::string_view peer) {
  const std::string p(peer);
  return ru() ? "  «Один стол»: подключился " + p + "." : "  Raz udiz: " + p + " connected.";
}

std::string disconnected(std::string_view peer) {
  const std::string p(peer);
  return ru() ? "  «Один стол»: " + p + " отключился." : "  Raz udiz: " + p + " disconnected.";
}

std::string noDisplay(std::string_view why) {
  const std::string w(why);
  return ru() ? "  «Один стол»: нужен сеанс X11 — дисплей не открылся (" + w + ")."
              : "  Raz udiz: needs an X11 session — no display could be opened (" + w + ").";
}

std::string clipTooBig() {
  return ru() ? "Буфер обмена слишком большой — не передан" : "Clipboard too big — not shared";
}

}  // namespace desktext

std::string fileDoneLine(size_t count) {
  const std::string n = nFiles(static_cast<int64_t>(count));
  return ru() ? "  «Один стол»: с Mac получено " + n + " в папку приёма."
              : "  Raz udiz: received " + n + " from the Mac into the receive folder.";
}

std::string fileDoneTitle() { return ru() ? "Файлы с Mac получены" : "Files received from the Mac"; }

std::string fileDoneText(const std::vector<std::string>& names) {
  std::string s = names.size() == 1 ? names[0] : nFiles(static_cast<int64_t>(names.size()));
  return s + (ru() ? " — в папке приёма" : "  — in the receive folder");
}

void linuxFileAgent::OnDone(const desk::FileDoneMsg& m) {
  if (!m.ok) return;
  if (notify_) notify_(fileDoneTitle(), fileDoneText(m.names));
  if (console_) console_(fileDoneLine(m.names.size()));
}

}  // namespace talmora
