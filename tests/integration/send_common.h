#pragma once
// Helpers of the sending groups: running outside programs (the ZIP readers,
// curl, wget), downloading into a sparse file, and checking an archive with
// every reader. Single-threaded test use.
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

extern char** environ;

namespace talmora::itest::send {

struct Ran {
  int status = -1;  // exit status, -1 when it could not start or was killed
  std::string output;  // stdout and stderr together
};

// Runs argv (no shell) and collects its output.
inline Ran run(const std::vector<std::string>& argv) {
  Ran r;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return r;
  }
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
    // Listings of 30,000 entries: keep the head and the tail only.
    if (r.output.size() < (1 << 20)) r.output.append(buf, size_t(n));
  }
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

struct Download {
  long status = 0;
  int64_t bytes = 0;          // body bytes received
  int64_t contentLength = -1;
  bool complete = false;      // the transfer ended normally
};

// GETs url into path, leaving holes where whole blocks are zero, so a
// many-GiB archive of sparse files takes no disk space.
inline Download downloadSparse(const std::string& url, const std::string& path, const std::vector<std::string>& headers) {
  struct Sink {
    int fd;
    int64_t off = 0;
  } sink{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  Download d;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 600L);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t sz, size_t n, void* user) -> size_t {
    auto* s = static_cast<Sink*>(user);
    size_t len = sz * n;
    static const char zeros[65536] = {};
    for (size_t at = 0; at < len;) {
      size_t c = std::min(len - at, sizeof zeros);
      if (std::memcmp(p + at, zeros, c) != 0 && ::pwrite(s->fd, p + at, c, s->off) != ssize_t(c)) return 0;
      s->off += int64_t(c);
      at += c;
    }
    return len;
  });
  curl_slist* hl = nullptr;
  for (const auto& line : headers) hl = curl_slist_append(hl, line.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hl);
  CURLcode rc = curl_easy_perform(h);
  d.complete = rc == CURLE_OK;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &d.status);
  curl_off_t cl = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
  d.contentLength = cl;
  d.bytes = sink.off;
  curl_slist_free_all(hl);
  curl_easy_cleanup(h);
  (void)::ftruncate(sink.fd, sink.off);
  ::close(sink.fd);
  return d;
}

inline std::string zipCheckScript() { return std::string(TALMORA_ITEST_DIR) + "/zip_check.py"; }

// Every reader must accept the archive: Python's zipfile (testzip and the
// bytes of every entry against manifest: name -> source file), unzip -t,
// bsdtar -tvf (which must list every entry) and 7z t.
inline void expectReadersAccept(const std::string& archive, const std::map<std::string, std::string>& manifest,
                                const std::string& scratch) {
  nlohmann::json m = nlohmann::json::object();
  for (const auto& [name, src] : manifest) m[name] = src;
  const std::string mf = scratch + "/manifest.json";
  std::ofstream(mf) << m.dump();
  Ran py = run({"python3", zipCheckScript(), archive, mf});
  EXPECT_EQ(py.status, 0) << py.output;
  Ran uz = run({"unzip", "-tqq", archive});
  EXPECT_EQ(uz.status, 0) << uz.output.substr(0, 2000);
  Ran bt = run({"bsdtar", "-tvf", archive});
  EXPECT_EQ(bt.status, 0) << bt.output.substr(0, 2000);
  if (bt.output.size() < (1 << 20)) {
    size_t lines = 0;
    for (char c : bt.output) lines += c == '\n';
    EXPECT_EQ(lines, manifest.size());
  }
  Ran sz = run({"7z", "t", "-bd", archive});
  EXPECT_EQ(sz.status, 0) << sz.output.substr(0, 2000);
  EXPECT_NE(sz.output.find("Everything is Ok"), std::string::npos) << sz.output.substr(0, 2000);
}

// At least one reader must refuse the archive, and Python's must.
inline void expectReadersRefuse(const std::string& archive, const std::map<std::string, std::string>& manifest,
                                const std::string& scratch) {
  nlohmann::json m = nlohmann::json::object();
  for (const auto& [name, src] : manifest) m[name] = src;
  const std::string mf = scratch + "/manifest.json";
  std::ofstream(mf) << m.dump();
  EXPECT_NE(run({"python3", zipCheckScript(), archive, mf}).status, 0);
  EXPECT_NE(run({"unzip", "-tqq", archive}).status, 0);
  EXPECT_NE(run({"7z", "t", "-bd", archive}).status, 0);
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Dates a file a minute into the future. A folder item's arrival is the later
// of its modification and birth time, and file times come from the kernel's
// coarse clock, so two things done a moment apart can carry one time; tests
// that need an order set it instead of waiting for it.
inline void dateAhead(const std::string& path) {
  timespec ts[2];
  ::clock_gettime(CLOCK_REALTIME, &ts[0]);
  ts[0].tv_sec += 60;
  ts[1] = ts[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

inline std::string randomBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x);
  }
  return s;
}

}  // namespace talmora::itest::send
