#pragma once
// File messages over the link: offers, progress, completion and cancellation
// as small JSON frames (the files travel over HTTP). FileXfer is thread-safe;
// incoming messages reach the agent on the link's reader task.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "talmora/desk/link_seams.h"
#include "talmora/util/json.h"
#include "talmora/desk/errors.h"
#include "talmora/util/result.h"

namespace talmora::desk {

struct FileEntry {
  std::string name;
  int64_t size = 0;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct FileOffer {
  uint32_t serial = 0;
  std::string to;  // "mac" for offers this program makes, "win" for offers to it
  std::vector<FileEntry> files;
  int64_t total = 0;
  std::vector<std::string> refs;  // outbox reference IDs, one per file; left out when empty
  friend bool operator==(const FileOffer&, const FileOffer&) = default;
};

struct FileProgressMsg {
  uint32_t serial = 0;
  int64_t done = 0;
  int64_t total = 0;
  friend bool operator==(const FileProgressMsg&, const FileProgressMsg&) = default;
};

struct FileDoneMsg {
  uint32_t serial = 0;
  std::vector<std::string> names;
  bool ok = false;
  std::string msg;  // left out when empty
  friend bool operator==(const FileDoneMsg&, const FileDoneMsg&) = default;
};

struct FileCancelMsg {
  uint32_t serial = 0;
  std::string msg;  // left out when empty
  friend bool operator==(const FileCancelMsg&, const FileCancelMsg&) = default;
};

// Compact JSON, keys in field order, "<" ">" "&" escaped, no trailing newline.
std::string encodeFileOffer(const FileOffer& v);
std::string encodeFileProgress(const FileProgressMsg& v);
std::string encodeFileDone(const FileDoneMsg& v);
std::string encodeFileCancel(const FileCancelMsg& v);

// Unknown keys are ignored, missing or null ones stay zero; anything else
// that is not the message's object (a wrong type, a number out of range)
// fails with error::bad_file_msg.
Result<FileOffer> decodeFileOffer(std::string_view json);
Result<FileProgressMsg> decodeFileProgress(std::string_view json);
Result<FileDoneMsg> decodeFileDone(std::string_view json);
Result<FileCancelMsg> decodeFileCancel(std::string_view json);

// What a platform does with incoming file messages. Called on the link's
// reader task.
class FileAgent {
 public:
  virtual ~FileAgent() = default;
  virtual void OnCancel(const FileCancelMsg& m) = 0;
  virtual void OnDone(const FileDoneMsg& m) = 0;
  virtual void OnOffer(const FileOffer& m) = 0;
  virtual void OnProgress(const FileProgressMsg& m) = 0;
};

class FileXfer final : public FrameConsumer {
 public:
  // agent may be null (incoming frames are then ignored); it must outlive this.
  explicit FileXfer(FileAgent* agent) : agent_(agent) {}

  void Attach(FrameSender send);
  void Detach() override;
  // The next serial: 1 for the first offer, counting on across links.
  uint32_t NextSerial();

  // Each fails with errCloseT() while no link is attached.
  Status SendOffer(const FileOffer& v);
  Status SendProgress(const FileProgressMsg& v);
  Status SendDone(const FileDoneMsg& v);
  Status SendCancel(const FileCancelMsg& v);
  // A frame of the type byte followed by the JSON text.
  Status sendJSON(uint8_t type, std::string json);

  void OnFrame(std::string_view frame) override;

 private:
  FileAgent* agent_;
  std::mutex mu_;
  FrameSender send_;
  uint32_t serial_ = 0;
};

std::unique_ptr<FileXfer> NewFileXfer(FileAgent* agent);

}  // namespace talmora::desk
