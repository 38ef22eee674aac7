#include "talmora/util/texts.h"

#include <array>

namespace talmora {
namespace {

struct Entry {
  Txt key;
  std::string_view wire;  // the HTTP message's key; empty for other texts
  TextPair text;
};

// The common texts. Where a platform words an entry its own way, its build
// says so in platformTexts().
constexpr Entry kEntries[] = {
    {Txt::kBadRequest, "bad_request", {"Неверный запрос", "Invalid request"}},
    {Txt::kPinRequired, "pin_required", {"Нужен PIN-код", "PIN required"}},
    {Txt::kHostOnly, "host_only", {"Доступно только на этом компьютере", "Available only on this computer"}},
    {Txt::kTooMany, "too_many", {"Слишком много неверных попыток. Подождите %s сек.", "Too many wrong attempts. Wait %s s."}},
    {Txt::kBadPin, "bad_pin", {"Неверный PIN-код", "Wrong PIN"}},
    // A QR code's one-time login token that was used already or is too old.
    {Txt::kPairExpired, "pair_expired", {"Этот код уже использован или устарел. Введите PIN-код, который показан на компьютере.", "This code was already used or is out of date. Enter the PIN shown on the computer."}},
    {Txt::kListTooBig, "list_too_big", {"Слишком большой список за раз", "Too many files in one request"}},
    {Txt::kBadPath, "bad_path", {"Недопустимый путь", "Invalid path"}},
    {Txt::kEmptyName, "empty_name", {"Пустое имя файла", "Empty file name"}},
    {Txt::kTooDeep, "too_deep", {"Слишком глубокая вложенность папок", "Folders are nested too deeply"}},
    // Linux takes at most 4095 bytes per path; refused at planning, so no
    // byte is sent for a file that could not be saved.
    {Txt::kPathTooLong, "path_too_long", {"Слишком длинный путь: файл не поместится в папку на этом компьютере", "The path is too long for the folder on this computer"}},
    {Txt::kBadSize, "bad_size", {"Неверный размер", "Invalid size"}},
    {Txt::kBadParams, "bad_params", {"Неверные параметры", "Invalid parameters"}},
    {Txt::kNeedLength, "need_length", {"Нужен Content-Length", "Content-Length required"}},
    {Txt::kChunkTooBig, "chunk_too_big", {"Слишком большой кусок", "Chunk too large"}},
    {Txt::kTooMuchData, "too_much_data", {"Данных больше, чем размер файла", "More data than the file size"}},
    {Txt::kDiskError, "disk_error", {"Ошибка диска: %s", "Disk error: %s"}},
    {Txt::kCreateFailed, "create_failed", {"Не удалось создать файл на Windows: %s", "Couldn't create the file on Windows: %s"}},
    {Txt::kWriteFailed, "write_failed", {"Не удалось записать на диск Windows: %s", "Couldn't write to the Windows disk: %s"}},
    {Txt::kSaveFailed, "save_failed", {"Не удалось сохранить файл: %s", "Couldn't save the file: %s"}},
    {Txt::kOpenFailed, "open_failed", {"Не удалось открыть папку: %s", "Couldn't open the folder: %s"}},
    {Txt::kFwFailed, "fw_failed", {"Не получилось. Возможно, запрос прав администратора был отклонён.", "That didn't work. The administrator prompt may have been declined."}},
    {Txt::kRemoveFailed, "remove_failed", {"Не удалось убрать: %s. Возможно, файл сейчас скачивается или открыт в другой программе.", "Couldn't remove: %s. The file may be downloading right now or open in another program."}},
    {Txt::kRemoveGone, "remove_gone", {"Этого уже нет среди файлов для Mac: %s", "Not offered to the Mac any more: %s"}},
    {Txt::kSendToFailed, "sendto_failed", {"Не получилось добавить пункт в меню «Отправить».", "Couldn't add the item to the “Send to” menu."}},
    {Txt::kNoFiles, "no_files", {"Нет файлов", "No files"}},
    {Txt::kTextTooBig, "text_too_big", {"Текст слишком большой — не больше %s КБ. Передайте его файлом.", "The text is too large — %s KB at most. Send it as a file instead."}},
    {Txt::kTextRate, "text_rate", {"Слишком часто. Подождите пару секунд.", "Too many changes at once. Wait a couple of seconds."}},
    {Txt::kTextConflict, "text_conflict", {"Текст уже изменили на другом устройстве", "The text was changed on another device"}},
    {Txt::kTextEmpty, "text_empty", {"Текста нет — сохранять нечего", "There's no text to save"}},
    {Txt::kTextNoHist, "text_no_hist", {"Этой записи в истории уже нет", "That history entry is gone"}},

    {Txt::kBannerTitle, "", {"Talmora Transfer %s — обмен файлами с Mac", "Talmora Transfer %s — file transfer with your Mac"}},
    {Txt::kBannerOpenAddress, "", {"На Mac откройте Safari или Chrome и введите адрес:", "On the Mac, open Safari or Chrome and type this address:"}},
    {Txt::kBannerPin, "", {"PIN-код:  %s", "PIN:  %s"}},
    {Txt::kBannerSaveTo, "", {"Файлы с Mac сохраняются в папку:", "Files from the Mac are saved to:"}},
    {Txt::kBannerHowToSend, "",
     {"Чтобы отправить файлы на Mac, перетащите их в окно Talmora Transfer\nв браузере или положите в папку «%s».",
      "To send files to the Mac, drag them into the Talmora Transfer window\nin the browser, or put them into the “%s” folder."}},
    {Txt::kBannerConsole, "", {"Окно программы на этом компьютере: %s", "The window on this computer: %s"}},
    {Txt::kBannerKeepOpen, "",
     {"Не закрывайте это окно, пока идёт передача.\nЗакроете окно — программа выключится.",
      "Keep this window open while files are transferring.\nClosing it shuts the program down."}},
    {Txt::kBannerMigrated, "",
     {"Настройки «Гладорвика» перенесены: PIN-код прежний,\nуже подключённые Mac вводить его заново не нужно.",
      "Settings from Gladorvik were carried over: the PIN is unchanged,\nMacs that were already connected don't need to enter it again."}},
    {Txt::kConsoleTitle, "", {"Talmora Transfer — обмен файлами с Mac", "Talmora Transfer — file transfer with your Mac"}},
    {Txt::kFatalError, "", {"ОШИБКА: %s", "ERROR: %s"}},
    {Txt::kFatalPressEnter, "", {"Нажмите Enter, чтобы закрыть окно.", "Press Enter to close this window."}},
    {Txt::kPortFailed, "", {"не удалось открыть порт %s: %v", "couldn't open port %s: %v"}},
    {Txt::kFolderFailed, "", {"не удалось создать папку %s: %v", "couldn't create the folder %s: %v"}},
    {Txt::kBadPinFlag, "", {"PIN должен состоять из 4–8 цифр", "the PIN must be 4–8 digits"}},
    {Txt::kSettingsSaveFailed, "", {"не удалось сохранить настройки: %v", "couldn't save the settings: %v"}},
    {Txt::kHttpStopped, "", {"HTTP-сервис остановился", "the HTTP service stopped"}},
    {Txt::kServiceFolderFailed, "", {"не удалось создать служебную папку: %v", "couldn't create the service folder: %v"}},
    {Txt::kOutboxFolderFailed, "", {"не удалось создать папку «%s»: %v", "couldn't create the “%s” folder: %v"}},
    {Txt::kOutboxDefaultName, "", {"Для Mac", "To Mac"}},
    {Txt::kHandOverOpening, "",
     {"Программа Talmora Transfer уже запущена — открываю её окно в браузере.",
      "Talmora Transfer is already running — opening its window in the browser."}},
    {Txt::kHandOverAdding, "",
     {"Программа Talmora Transfer уже запущена — добавляю файлы для Mac…",
      "Talmora Transfer is already running — adding the files for the Mac…"}},
    {Txt::kHandOverFailed, "", {"Не получилось: %s", "That didn't work: %s"}},
    {Txt::kSharedDone, "",
     {"Готово: %s теперь видны на Mac — в разделе «С компьютера».", "Done: %s now visible on the Mac — under “From computer”."}},
    {Txt::kSharedDoneOne, "",
     {"Готово: %s теперь виден на Mac — в разделе «С компьютера».", "Done: %s now visible on the Mac — under “From computer”."}},
    {Txt::kSharedAlready, "", {"Эти файлы уже были в списке для Mac.", "These files were already in the list for the Mac."}},
    {Txt::kSharedMoreErrors, "", {"… и ещё %s", "… and %s more"}},
    {Txt::kSharedCantOpen, "", {"Не удалось открыть: %s", "Couldn't open: %s"}},

    {Txt::kAddrVirtual, "", {"виртуальный адаптер", "virtual adapter"}},
    {Txt::kAddrDirect, "", {"кабель напрямую", "direct cable"}},
    {Txt::kAddrLan, "", {"общая сеть / Wi-Fi", "Wi-Fi / shared network"}},
    {Txt::kAddrNetwork, "", {"сеть", "network"}},
    {Txt::kAddrNone, "",
     {"(пока нет — компьютер не подключён ни к одной сети)\nПодключите Wi-Fi или соедините компьютеры кабелем —\n"
      "адрес появится здесь и в окне браузера.",
      "(none yet — this computer isn't connected to any network)\nConnect to Wi-Fi or link the computers with a cable —\n"
      "the address will appear here and in the browser window."}},
    {Txt::kAddrNew, "", {"Появился новый адрес для Mac:", "New address for the Mac:"}},

    {Txt::kUnitB, "", {"Б", "B"}},
    {Txt::kUnitKB, "", {"КБ", "KB"}},
    {Txt::kUnitMB, "", {"МБ", "MB"}},
    {Txt::kUnitGB, "", {"ГБ", "GB"}},
    {Txt::kUnitTB, "", {"ТБ", "TB"}},
    {Txt::kFileOne, "", {"файл", "file"}},
    {Txt::kFileFew, "", {"файла", "files"}},
    {Txt::kFileMany, "", {"файлов", "files"}},

    {Txt::kDeviceConnected, "", {"Подключилось устройство: %s", "Device connected: %s"}},
    {Txt::kAllSignedOut, "", {"Все устройства отключены — на них снова нужен PIN-код", "All devices were signed out; they need the PIN again"}},
    {Txt::kUpdateCheckFailed, "", {"Не удалось проверить обновления — программа работает как обычно.", "Couldn't check for updates; the program works as usual."}},
    {Txt::kUpWriteError, "", {"Ошибка записи %s: %v", "Write error %s: %v"}},
    {Txt::kUpSaveFailed, "", {"Не удалось сохранить %s: %v", "Couldn't save %s: %v"}},
    {Txt::kUpForMac, "", {"Для Mac: %s  (%s)", "For the Mac: %s  (%s)"}},
    {Txt::kUpReceived, "", {"Получен: %s  (%s)", "Received: %s  (%s)"}},
    {Txt::kTextSavedLine, "", {"Текст сохранён в файл: %s  (%s)", "Text saved to a file: %s  (%s)"}},
    {Txt::kTextFileName, "", {"Текст %s", "Text %s"}},
    {Txt::kTextHostAuthor, "", {"Windows", "Windows"}},
    {Txt::kShareTooMany, "", {": слишком много файлов", ": too many files"}},
    {Txt::kSharedNoCopy, "", {"Для Mac добавлено без копирования: %s", "Added for the Mac without copying: %s"}},
    {Txt::kZipInterrupted, "", {"Архив для Mac прерван: %s", "Archive for the Mac interrupted: %s"}},
    {Txt::kZipConnectionLost, "", {"соединение прервано", "the connection was lost"}},
    {Txt::kZipFileChanged, "", {"файл изменился во время отправки: %s", "the file changed while it was being sent: %s"}},
    {Txt::kZipWrongLayout, "", {"неверная раскладка архива", "wrong archive layout"}},
    {Txt::kZipWrongSize, "", {"Архив: размер %s вместо %s", "Archive: size %s instead of %s"}},

    {Txt::kDeskPortFailed, "", {"«Один стол»: не удалось открыть порт %s: %s", "Raz udiz: couldn't open port %s: %s"}},
    {Txt::kDeskDiscoveryFailed, "", {"«Один стол»: поиск по сети недоступен: %s", "Raz udiz: discovery unavailable: %s"}},
    {Txt::kDeskOn, "", {"«Один стол» включён — ждёт подключения Mac.", "Raz udiz is on — waiting for a Mac to connect."}},
    {Txt::kDeskRejected, "", {"«Один стол»: подключение отклонено (PIN?): %s", "Raz udiz: connection rejected (PIN?): %s"}},
    {Txt::kDeskConnected, "", {"«Один стол»: подключился %s.", "Raz udiz: %s connected."}},
    {Txt::kDeskDisconnected, "", {"«Один стол»: %s отключился.", "Raz udiz: %s disconnected."}},
    {Txt::kDeskNoDisplay, "",
     {"«Один стол»: нужен сеанс X11 — дисплей не открылся (%s).",
      "Raz udiz: needs an X11 session — no display could be opened (%s)."}},
    {Txt::kDeskClipTooBig, "", {"Буфер обмена слишком большой — не передан", "Clipboard too big — not shared"}},
    {Txt::kDeskFilesReceived, "",
     {"«Один стол»: с Mac получено %s в папку приёма.", "Raz udiz: received %s from the Mac into the receive folder."}},
    {Txt::kDeskFilesTitle, "", {"Файлы с Mac получены", "Files received from the Mac"}},
    // The English text has always had two spaces before the dash.
    {Txt::kDeskFilesText, "", {"%s — в папке приёма", "%s  — in the receive folder"}},

    {Txt::kTrayOpen, "", {"Открыть Talmora Transfer", "Open Talmora Transfer"}},
    {Txt::kTrayUpdates, "", {"Проверить обновления", "Check for updates"}},
    {Txt::kTrayQuit, "", {"Выход — закрыть Talmora Transfer", "Quit — close Talmora Transfer"}},
    {Txt::kTrayQuitCompanion, "", {"Выход — закрыть компаньон", "Quit — close the companion"}},
    {Txt::kSendToName, "", {"Talmora Transfer на Mac", "Talmora Transfer to Mac"}},
    {Txt::kSendToDescription, "", {"Показать файлы на Mac через Talmora Transfer", "Show files on the Mac via Talmora Transfer"}},
};

// Lookups index the table by the key, so its order must be the enum's.
constexpr bool inEnumOrder() {
  size_t i = 0;
  for (const Entry& e : kEntries) {
    if (static_cast<size_t>(e.key) != i++) return false;
  }
  return i == static_cast<size_t>(Txt::kCount);
}
static_assert(inEnumOrder(), "kEntries must list every Txt once, in the enum's order");

const Entry& entry(Txt t) {
  const auto i = static_cast<size_t>(t);
  return kEntries[i < std::size(kEntries) ? i : 0];
}

bool isPlaceholder(std::string_view text, size_t i) {
  return text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'v');
}

}  // namespace

TextPair commonTexts(Txt t) { return entry(t).text; }

TextPair textsOf(Txt t) {
  for (const TextOverride& o : platformTexts()) {
    if (o.key == t) return o.text;
  }
  return commonTexts(t);
}

std::string textFor(std::string_view lang, Txt t, const MsgArgs& args) {
  const TextPair p = textsOf(t);
  return fillArgs(lang == "ru" ? p.ru : p.en, args);
}

std::string_view wireKey(Txt t) { return entry(t).wire; }

std::optional<Txt> fromWireKey(std::string_view key) {
  if (key.empty()) return std::nullopt;
  for (const Entry& e : kEntries) {
    if (e.wire == key) return e.key;
  }
  return std::nullopt;
}

std::string fillArgs(std::string_view text, const MsgArgs& args, std::string (*each)(std::string_view)) {
  if (args.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isPlaceholder(text, i) && next < args.size()) {
      out += each ? each(args[next]) : args[next];
      ++next;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

int placeholderCount(std::string_view text) {
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isPlaceholder(text, i)) {
      ++n;
      ++i;
    }
  }
  return n;
}

}  // namespace talmora
