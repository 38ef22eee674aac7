#include "http_answer.h"

#include <algorithm>
#include <charconv>

namespace talmora {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The last transfer coding of a Transfer-Encoding value.
std::string_view lastCoding(std::string_view v) {
  const size_t comma = v.rfind(',');
  return trim(comma == std::string_view::npos ? v : v.substr(comma + 1));
}

}  // namespace

AnswerReader::State AnswerReader::fail(std::string why) {
  state_ = State::failed;
  error_ = std::move(why);
  return state_;
}

bool AnswerReader::parseHead(std::string_view head) {
  // "HTTP/1.1 200 OK"
  const size_t eol = head.find("\r\n");
  const std::string_view line = head.substr(0, eol);
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ') return false;
  int status = 0;
  auto [p, ec] = std::from_chars(line.data() + 9, line.data() + 12, status);
  if (ec != std::errc() || p != line.data() + 12 || (line.size() > 12 && line[12] != ' ')) return false;
  status_ = status;
  framing_ = Framing::toEnd;
  bool haveLength = false;
  for (size_t at = eol + 2; at < head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view h = head.substr(at, end - at);
    at = end + 2;
    const size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = h.substr(0, colon), value = trim(h.substr(colon + 1));
    if (equalFold(name, "transfer-encoding")) {
      if (equalFold(lastCoding(value), "chunked")) framing_ = Framing::chunked;
    } else if (equalFold(name, "content-length")) {
      uint64_t n = 0;
      auto [q, e] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (e != std::errc() || q != value.data() + value.size() || value.empty()) return false;
      if (haveLength && n != remaining_) return false;  // two different lengths
      haveLength = true;
      remaining_ = n;
    }
  }
  if (framing_ != Framing::chunked && haveLength) framing_ = Framing::length;
  if (status_ == 204 || status_ == 304) {
    framing_ = Framing::length;
    remaining_ = 0;
  }
  return true;
}

AnswerReader::State AnswerReader::feed(std::string_view bytes) {
  while (state_ == State::reading && !bytes.empty()) {
    if (headDone_) {
      if (framing_ == Framing::chunked) {
        feedChunked(bytes);
      } else {
        feedBody(bytes);
      }
      return state_;
    }
    const size_t before = head_.size();
    head_.append(bytes.substr(0, std::min(bytes.size(), kMaxHead + 4 - head_.size())));
    const size_t end = head_.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
    if (end == std::string::npos) {
      if (head_.size() > kMaxHead) return fail("the answer's head is too long");
      return state_;
    }
    if (!parseHead(std::string_view(head_).substr(0, end + 2))) return fail("the answer is not HTTP");
    bytes.remove_prefix(end + 4 - before);
    head_.clear();
    // An interim answer (100 Continue) comes before the real one.
    if (status_ >= 100 && status_ < 200 && status_ != 101) continue;
    headDone_ = true;
    if (framing_ == Framing::length && remaining_ == 0) state_ = State::done;
  }
  return state_;
}

bool AnswerReader::keep(std::string_view bytes) {
  const size_t room = maxBody_ - body_.size();
  if (bytes.size() > room) {
    body_.append(bytes.substr(0, room));
    capped_ = true;
    state_ = State::done;
    return false;
  }
  body_.append(bytes);
  return true;
}

void AnswerReader::feedBody(std::string_view bytes) {
  if (framing_ == Framing::toEnd) {
    keep(bytes);
    return;
  }
  const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size()));
  if (!keep(bytes.substr(0, take))) return;
  remaining_ -= take;
  // Bytes past the length belong to nothing: the connection closes after one answer.
  if (remaining_ == 0) state_ = State::done;
}

void AnswerReader::feedChunked(std::string_view bytes) {
  while (state_ == State::reading && !bytes.empty()) {
    switch (chunk_) {
      case Chunk::size:
      case Chunk::trailer: {
        const size_t nl = bytes.find('\n');
        line_.append(bytes.substr(0, nl));
        if (line_.size() > 4096) {
          fail("a chunk line of the answer is too long");
          return;
        }
        if (nl == std::string_view::npos) return;
        bytes.remove_prefix(nl + 1);
        std::string_view line = trim(line_);
        if (chunk_ == Chunk::trailer) {
          if (line.empty()) state_ = State::done;
          line_.clear();
          break;
        }
        line = line.substr(0, line.find(';'));  // extensions
        line = trim(line);
        uint64_t n = 0;
        auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), n, 16);
        if (line.empty() || ec != std::errc() || p != line.data() + line.size()) {
          fail("a chunk size of the answer is not a number");
          return;
        }
        line_.clear();
        remaining_ = n;
        chunk_ = n == 0 ? Chunk::trailer : Chunk::data;
        break;
      }
      case Chunk::data: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size()));
        if (!keep(bytes.substr(0, take))) return;
        bytes.remove_prefix(take);
        remaining_ -= take;
        if (remaining_ == 0) chunk_ = Chunk::dataEnd;
        break;
      }
      case Chunk::dataEnd: {
        // The CRLF after a chunk's data.
        const size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) return;
        if (trim(bytes.substr(0, nl)).size() != 0) {
          fail("a chunk of the answer is longer than its size");
          return;
        }
        bytes.remove_prefix(nl + 1);
        chunk_ = Chunk::size;
        break;
      }
    }
  }
}

AnswerReader::State AnswerReader::end() {
  if (state_ != State::reading) return state_;
  if (!headDone_) return fail(status_ ? "the connection closed after an interim answer" : "the connection closed before an answer");
  if (framing_ == Framing::toEnd) {
    state_ = State::done;
    return state_;
  }
  return fail("the connection closed before the answer's end");
}

}  // namespace talmora
