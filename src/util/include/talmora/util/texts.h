#pragma once
// The one catalogue of the program's user-visible texts: HTTP messages,
// console lines, the banner, menu items. Each entry has a Russian and an
// English text; the table is constant, so everything here is thread-safe.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talmora {

// Every text of the catalogue. The entries up to kHttpMessagesEnd are the
// HTTP API's messages and go by their wire keys on the wire (wireKey).
enum class Txt : uint16_t {
  // HTTP messages, in the order of their wire keys' table.
  kBadRequest,
  kPinRequired,
  kHostOnly,
  kTooMany,
  kBadPin,
  kPairExpired,
  kListTooBig,
  kBadPath,
  kEmptyName,
  kTooDeep,
  kPathTooLong,
  kBadSize,
  kBadParams,
  kNeedLength,
  kChunkTooBig,
  kTooMuchData,
  kDiskError,
  kCreateFailed,
  kWriteFailed,
  kSaveFailed,
  kOpenFailed,
  kFwFailed,
  kRemoveFailed,
  kRemoveGone,
  kSendToFailed,
  kNoFiles,
  kTextTooBig,
  kTextRate,
  kTextConflict,
  kTextEmpty,
  kTextNoHist,
  kHttpMessagesEnd,

  // Start-up: the banner, fatal errors, the hand-over to a running instance.
  kBannerTitle = kHttpMessagesEnd,
  kBannerOpenAddress,
  kBannerPin,
  kBannerSaveTo,
  kBannerHowToSend,
  kBannerConsole,
  kBannerKeepOpen,
  kBannerMigrated,
  kConsoleTitle,
  kFatalError,
  kFatalPressEnter,
  kPortFailed,
  kFolderFailed,
  kBadPinFlag,
  kSettingsSaveFailed,
  kHttpStopped,
  kServiceFolderFailed,
  kOutboxFolderFailed,
  kOutboxDefaultName,
  kHandOverOpening,
  kHandOverAdding,
  kHandOverFailed,
  kSharedDone,      // several files: the Russian verb is plural
  kSharedDoneOne,   // 1, 21, 31, … files: the Russian verb is singular
  kSharedAlready,
  kSharedMoreErrors,
  kSharedCantOpen,

  // Local addresses.
  kAddrVirtual,
  kAddrDirect,
  kAddrLan,
  kAddrNetwork,
  kAddrNone,
  kAddrNew,

  // Sizes and counts.
  kUnitB,
  kUnitKB,
  kUnitMB,
  kUnitGB,
  kUnitTB,
  kFileOne,
  kFileFew,
  kFileMany,

  // Console lines of the services.
  kDeviceConnected,
  kAllSignedOut,
  kUpdateCheckFailed,
  kUpWriteError,
  kUpSaveFailed,
  kUpForMac,
  kUpReceived,
  kTextSavedLine,
  kTextFileName,
  kTextHostAuthor,
  kShareTooMany,
  kSharedNoCopy,
  kZipInterrupted,
  kZipConnectionLost,
  kZipFileChanged,
  kZipWrongLayout,
  kZipWrongSize,

  // The shared desk.
  kDeskPortFailed,
  kDeskDiscoveryFailed,
  kDeskOn,
  kDeskRejected,
  kDeskConnected,
  kDeskDisconnected,
  kDeskNoDisplay,
  kDeskClipTooBig,
  kDeskFilesReceived,
  kDeskFilesTitle,
  kDeskFilesText,

  // The tray menu and the file manager's item.
  kTrayOpen,
  kTrayUpdates,
  kTrayQuit,
  kTrayQuitCompanion,
  kSendToName,
  kSendToDescription,

  kCount
};

using MsgArgs = std::vector<std::string>;

// One entry's texts.
struct TextPair {
  std::string_view ru, en;
};

// An entry as a platform words it where its build differs from the common
// text (its PC, its file manager, its tools).
struct TextOverride {
  Txt key;
  TextPair text;
};

// This build's overrides. Each platform's build defines it once, in its own
// file (texts_linux.cpp); keys not listed keep the common text.
std::span<const TextOverride> platformTexts();

// The texts of t as this build shows them (the platform's override first).
TextPair textsOf(Txt t);
// The common text of t, before any override.
TextPair commonTexts(Txt t);
// The text of t in lang ("ru" gives Russian, anything else English), the
// arguments filled in by fillArgs.
std::string textFor(std::string_view lang, Txt t, const MsgArgs& args = {});

// The wire key of an HTTP message ("bad_request"); empty for other texts.
std::string_view wireKey(Txt t);
// The HTTP message whose wire key is key, if any.
std::optional<Txt> fromWireKey(std::string_view key);

// text with each "%s" or "%v" replaced by the next argument, passed through
// each when given. Without arguments the text is returned as is; a
// placeholder left without an argument stays in the text.
std::string fillArgs(std::string_view text, const MsgArgs& args, std::string (*each)(std::string_view) = nullptr);
// How many "%s" and "%v" placeholders text has.
int placeholderCount(std::string_view text);

}  // namespace talmora
