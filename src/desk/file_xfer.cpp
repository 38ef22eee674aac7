#include "talmora/desk/file_xfer.h"

#include <limits>
#include <memory>

#include "talmora/desk/codec.h"
#include "talmora/desk/link.h"

namespace talmora::desk {
namespace {

std::string compact(const ordered_json& j) {
  std::string s = encodeJSON(j);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

Error bad() { return makeError(error::bad_file_msg); }

// Field readers in the manner of a strict typed decoder: null leaves the
// field alone, a value of another type or out of range fails.
bool readU32(const json& v, uint32_t& out) {
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > std::numeric_limits<uint32_t>::max()) return false;
    out = static_cast<uint32_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<int64_t>();
    if (i < 0 || i > int64_t(std::numeric_limits<uint32_t>::max())) return false;
    out = static_cast<uint32_t>(i);
    return true;
  }
  return false;
}

bool readI64(const json& v, int64_t& out) {
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return true;
  }
  return false;
}

bool readStr(const json& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool readBool(const json& v, bool& out) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool readStrs(const json& v, std::vector<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  out.clear();
  for (const auto& e : v) {
    std::string s;
    if (!readStr(e, s)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

bool readEntry(const json& v, FileEntry& out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "name" && !readStr(*it, out.name)) return false;
    if (it.key() == "size" && !readI64(*it, out.size)) return false;
  }
  return true;
}

// Parses an object and hands each member to visit, which returns false for a
// value it cannot take.
template <typename Visit>
Status decodeObject(std::string_view text, Visit visit) {
  auto j = parseJSON(text);
  if (!j || !j->is_object()) return bad();
  for (auto it = j->begin(); it != j->end(); ++it)
    if (!visit(it.key(), *it)) return bad();
  return {};
}

}  // namespace

std::string encodeFileOffer(const FileOffer& v) {
  ordered_json j;
  j["serial"] = v.serial;
  j["to"] = v.to;
  j["files"] = ordered_json::array();
  for (const auto& f : v.files) {
    ordered_json e;
    e["name"] = f.name;
    e["size"] = f.size;
    j["files"].push_back(std::move(e));
  }
  j["total"] = v.total;
  if (!v.refs.empty()) j["refs"] = v.refs;
  return compact(j);
}

std::string encodeFileProgress(const FileProgressMsg& v) {
  ordered_json j;
  j["serial"] = v.serial;
  j["done"] = v.done;
  j["total"] = v.total;
  return compact(j);
}

std::string encodeFileDone(const FileDoneMsg& v) {
  ordered_json j;
  j["serial"] = v.serial;
  j["names"] = v.names.empty() ? ordered_json::array() : ordered_json(v.names);
  j["ok"] = v.ok;
  if (!v.msg.empty()) j["msg"] = v.msg;
  return compact(j);
}

std::string encodeFileCancel(const FileCancelMsg& v) {
  ordered_json j;
  j["serial"] = v.serial;
  if (!v.msg.empty()) j["msg"] = v.msg;
  return compact(j);
}

Result<FileOffer> decodeFileOffer(std::string_view text) {
  FileOffer v;
  auto st = decodeObject(text, [&](const std::string& k, const json& x) {
    if (k == "serial") return readU32(x, v.serial);
    if (k == "to") return readStr(x, v.to);
    if (k == "total") return readI64(x, v.total);
    if (k == "refs") return readStrs(x, v.refs);
    if (k == "files") {
      if (x.is_null()) return true;
      if (!x.is_array()) return false;
      v.files.clear();
      for (const auto& e : x) {
        FileEntry fe;
        if (!readEntry(e, fe)) return false;
        v.files.push_back(std::move(fe));
      }
    }
    return true;
  });
  if (!st) return st.error();
  return v;
}

Result<FileProgressMsg> decodeFileProgress(std::string_view text) {
  FileProgressMsg v;
  auto st = decodeObject(text, [&](const std::string& k, const json& x) {
    if (k == "serial") return readU32(x, v.serial);
    if (k == "done") return readI64(x, v.done);
    if (k == "total") return readI64(x, v.total);
    return true;
  });
  if (!st) return st.error();
  return v;
}

Result<FileDoneMsg> decodeFileDone(std::string_view text) {
  FileDoneMsg v;
  auto st = decodeObject(text, [&](const std::string& k, const json& x) {
    if (k == "serial") return readU32(x, v.serial);
    if (k == "names") return readStrs(x, v.names);
    if (k == "ok") return readBool(x, v.ok);
    if (k == "msg") return readStr(x, v.msg);
    return true;
  });
  if (!st) return st.error();
  return v;
}

Result<FileCancelMsg> decodeFileCancel(std::string_view text) {
  FileCancelMsg v;
  auto st = decodeObject(text, [&](const std::string& k, const json& x) {
    if (k == "serial") return readU32(x, v.serial);
    if (k == "msg") return readStr(x, v.msg);
    return true;
  });
  if (!st) return st.error();
  return v;
}

std::unique_ptr<FileXfer> NewFileXfer(FileAgent* agent) { return std::make_unique<FileXfer>(agent); }

void FileXfer::Attach(FrameSender send) {
  std::lock_guard lk(mu_);
  send_ = std::move(send);
}

void FileXfer::Detach() {
  std::lock_guard lk(mu_);
  send_ = nullptr;
}

uint32_t FileXfer::NextSerial() {
  std::lock_guard lk(mu_);
  return ++serial_;
}

Status FileXfer::sendJSON(uint8_t type, std::string json) {
  FrameSender send;
  {
    std::lock_guard lk(mu_);
    send = send_;
  }
  if (!send) return errCloseT();
  std::string frame;
  frame.reserve(1 + json.size());
  frame.push_back(static_cast<char>(type));
  frame += json;
  return send(std::move(frame));
}

Status FileXfer::SendOffer(const FileOffer& v) { return sendJSON(FrameFileOffer, encodeFileOffer(v)); }
Status FileXfer::SendProgress(const FileProgressMsg& v) { return sendJSON(FrameFileProgress, encodeFileProgress(v)); }
Status FileXfer::SendDone(const FileDoneMsg& v) { return sendJSON(FrameFileDone, encodeFileDone(v)); }
Status FileXfer::SendCancel(const FileCancelMsg& v) { return sendJSON(FrameFileCancel, encodeFileCancel(v)); }

void FileXfer::OnFrame(std::string_view frame) {
  if (frame.empty() || !agent_) return;
  const std::string_view body = frame.substr(1);
  switch (static_cast<uint8_t>(frame[0])) {
    case FrameFileOffer:
      if (auto m = decodeFileOffer(body)) agent_->OnOffer(*m);
      break;
    case FrameFileProgress:
      if (auto m = decodeFileProgress(body)) agent_->OnProgress(*m);
      break;
    case FrameFileDone:
      if (auto m = decodeFileDone(body)) agent_->OnDone(*m);
      break;
    case FrameFileCancel:
      if (auto m = decodeFileCancel(body)) agent_->OnCancel(*m);
      break;
    default:
      break;
  }
}

}  // namespace talmora::desk
