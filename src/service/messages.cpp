#include "talmora/service/messages.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "talmora/app/console.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

struct Texts {
  std::string_view ru, en;
};

const std::map<std::string_view, Texts, std::less<>>& catalogue() {
  static const std::map<std::string_view, Texts, std::less<>> m = {
    {"bad_request", {"Неверный запрос", "Invalid request"}},
    {"pin_required", {"Нужен PIN-код", "PIN required"}},
    {"host_only", {"Доступно только на этом компьютере", "Available only on this computer"}},
    {"too_many", {"Слишком много неверных попыток. Подождите %s сек.", "Too many wrong attempts. Wait %s s."}},
    {"bad_pin", {"Неверный PIN-код", "Wrong PIN"}},
    // A QR code's one-time login token that was used already or is too old.
    {"pair_expired", {"Этот код уже использован или устарел. Введите PIN-код, который показан на компьютере.", "This code was already used or is out of date. Enter the PIN shown on the computer."}},
    {"list_too_big", {"Слишком большой список за раз", "Too many files in one request"}},
    {"bad_path", {"Недопустимый путь", "Invalid path"}},
    {"empty_name", {"Пустое имя файла", "Empty file name"}},
    {"too_deep", {"Слишком глубокая вложенность папок", "Folders are nested too deeply"}},
    // Linux takes at most 4095 bytes per path; refused at planning, so no
    // byte is sent for a file that could not be saved.
    {"path_too_long", {"Слишком длинный путь: файл не поместится в папку на этом компьютере", "The path is too long for the folder on this computer"}},
    {"bad_size", {"Неверный размер", "Invalid size"}},
    {"bad_params", {"Неверные параметры", "Invalid parameters"}},
    {"need_length", {"Нужен Content-Length", "Content-Length required"}},
    {"chunk_too_big", {"Слишком большой кусок", "Chunk too large"}},
    {"too_much_data", {"Данных больше, чем размер файла", "More data than the file size"}},
    {"disk_error", {"Ошибка диска: %s", "Disk error: %s"}},
    {"create_failed", {"Не удалось создать файл на Windows: %s", "Couldn't create the file on Windows: %s"}},
    {"write_failed", {"Не удалось записать на диск Windows: %s", "Couldn't write to the Windows disk: %s"}},
    {"save_failed", {"Не удалось сохранить файл: %s", "Couldn't save the file: %s"}},
    {"open_failed", {"Не удалось открыть папку: %s", "Couldn't open the folder: %s"}},
    {"fw_failed", {"Не получилось. Возможно, запрос прав администратора был отклонён.", "That didn't work. The administrator prompt may have been declined."}},
    {"remove_failed", {"Не удалось убрать: %s. Возможно, файл сейчас скачивается или открыт в другой программе.", "Couldn't remove: %s. The file may be downloading right now or open in another program."}},
    {"remove_gone", {"Этого уже нет среди файлов для Mac: %s", "Not offered to the Mac any more: %s"}},
    {"sendto_failed", {"Не получилось добавить пункт в контекстное меню файлового менеджера.", "Couldn't add the item to the file manager's right-click menu."}},
    {"no_files", {"Нет файлов", "No files"}},
    {"text_too_big", {"Текст слишком большой — не больше %s КБ. Передайте его файлом.", "The text is too large — %s KB at most. Send it as a file instead."}},
    {"text_rate", {"Слишком часто. Подождите пару секунд.", "Too many changes at once. Wait a couple of seconds."}},
    {"text_conflict", {"Текст уже изменили на другом устройстве", "The text was changed on another device"}},
    {"text_empty", {"Текста нет — сохранять нечего", "There's no text to save"}},
    {"text_no_hist", {"Этой записи в истории уже нет", "That history entry is gone"}},
  };
  return m;
}

}  // namespace

bool hasMsg(std::string_view key) { return catalogue().count(key) != 0; }

std::string msgFor(std::string_view lang, std::string_view key, const MsgArgs& args) {
  auto it = catalogue().find(key);
  if (it == catalogue().end()) return std::string(key);
  std::string_view text = lang == "ru" ? it->second.ru : it->second.en;
  if (args.empty()) return std::string(text);
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && next < args.size()) {
      out += args[next++];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool isRuLang(std::string_view tag) {
  std::string t(trimSpace(tag));
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view code : {"ru", "uk", "be", "kk"}) {
    if (t == code) return true;
    if (t.size() > code.size() && t.compare(0, code.size(), code) == 0) {
      char sep = t[code.size()];
      if (sep == '-' || sep == '_' || sep == '.') return true;
    }
  }
  return false;
}

std::string reqLang(const http::Request& req) {
  std::string_view x = req.header("X-Lang");
  if (x == "ru" || x == "en") return std::string(x);
  if (auto q = req.query("lang"); q && (*q == "ru" || *q == "en")) return *q;
  std::string_view al = req.header("Accept-Language");
  if (!al.empty()) {
    std::string_view first = al.substr(0, al.find(','));
    return isRuLang(first) ? "ru" : "en";
  }
  return uiLang;
}

void consoleLine(std::string_view ru, std::string_view en, const MsgArgs& args) {
  std::string_view text = uiLang == "ru" ? ru : en;
  std::string line = "  ";
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'v')) {
      if (next < args.size()) line += escapeControls(args[next++]);
      ++i;
    } else {
      line += text[i];
    }
  }
  consoleLines.push(std::move(line));
}

Error codeErr(std::string_view key) {
  Error e;
  e.text = msgFor(uiLang, key);
  e.key = std::string(key);
  return e;
}

namespace {
template <typename J>
void writeAny(http::Response& res, int status, const J& value) {
  res.send(status, "application/json; charset=utf-8", encodeJSON(value));
}
}  // namespace

void writeJSON(http::Response& res, int status, const json& value) { writeAny(res, status, value); }
void writeJSON(http::Response& res, int status, const ordered_json& value) { writeAny(res, status, value); }
void writeJSON(http::Response& res, int status, JSONWriter&& text) {
  res.send(status, "application/json; charset=utf-8", std::move(text).finish());
}

ordered_json errBody(std::string_view lang, std::string_view key, const MsgArgs& args) {
  ordered_json body = ordered_json::object();
  body["error"] = msgFor(lang, key, args);
  body["code"] = std::string(key);
  body["args"] = ordered_json::array();
  for (const auto& a : args) body["args"].push_back(a);
  return body;
}

void apiErr(http::Response& res, const http::Request& req, int status, std::string_view key, const MsgArgs& args) {
  writeJSON(res, status, errBody(reqLang(req), key, args));
}

}  // namespace talmora
