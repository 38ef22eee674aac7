#pragma once
// The operating-system seam: files, other programs and the clock, reached
// through one interface so that tests can inject faults and move time.
// Thread-safety: every Env method may be called from any thread at once.
// A File is used by one thread at a time and must not outlive its Env.
//
// How a feature uses it: the program owns one Env, Env::posix() (process-wide,
// never destroyed). main hands a reference to each feature when it builds
// it, and the feature keeps `Env&` (and takes env.clock() where it needs
// "now") and calls the system directly for none of these jobs. A free
// function takes the Env as a parameter, never defaulting to Env::posix():
// the caller passes the one it was given.
//
// How tests swap it: a test builds a FaultEnv (tests/support, library
// `testsupport`, header "talmora/testing/fault_env.h") and passes it where
// the program passes Env::posix(). It wraps the real file system, so the
// test still works in a temporary folder, and adds rules (the next fsync
// fails, the disk is full after N bytes, a rename fails, a program cannot
// be started), records programs instead of starting them, and has a
// ManualClock that the test moves and that both sleepFor move instead
// of sleeping (so a loop that sleeps runs at full speed there: give it an end).
#include "talmora/util/open_flags.h"  // O_* flags for Env::open, one header per build

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "talmora/util/clock.h"
#include "talmora/util/result.h"

namespace talmora {

enum class FileType { regular, directory, symlink, other };

struct FileInfo {
  FileType type = FileType::other;
  int64_t size = 0;
  unsigned mode = 0;    // permission bits (07777)
  int64_t mtimeMs = 0;  // Unix milliseconds
  int64_t birthMs = 0;  // creation time (statx); 0 where the file system keeps none
  int64_t changeMs = 0; // last status change (ctime), which no client can set
  unsigned uid = 0;     // the owner
};

struct DirEntry {
  std::string name;
  FileType type = FileType::other;  // of the entry itself; a link is not followed
};

// How a program that was waited for ended.
struct ExitStatus {
  int code = 0;    // its exit code when it ended by itself
  int signal = 0;  // the signal that ended it, else 0
  bool ok() const { return code == 0 && signal == 0; }
};

// How a program ended and what it wrote to its standard output.
struct ProgramOutput {
  ExitStatus status;
  std::string out;
};

// An open file. Errors carry the errno in Error.code.
class File {
 public:
  virtual ~File() = default;  // closes the file if close() was not called
  // Writes all of data at the current offset, retrying short writes. On an
  // error, *written (when given) is how much reached the file.
  virtual Status writeAll(std::string_view data, size_t* written = nullptr) = 0;
  // Up to n bytes; 0 at the end of the file.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  // Moves the offset to `offset` bytes from the start.
  virtual Status seek(int64_t offset) = 0;
  // fsync (data and metadata reach the disk) and fdatasync (data and size).
  virtual Status sync() = 0;
  virtual Status dataSync() = 0;
  // Sets the access and modification times (futimens).
  virtual Status setTimes(int64_t atimeMs, int64_t mtimeMs) = 0;
  // Sets the permission bits exactly, whatever the umask (fchmod); an
  // existing file keeps its old bits when opened with O_CREAT.
  virtual Status setMode(unsigned mode) = 0;
  virtual Result<FileInfo> info() = 0;
  // Closes and reports the close error (a late write error on some file
  // systems); every later call fails with EBADF.
  virtual Status close() = 0;
  // The descriptor, for calls the seam does not carry (sendfile, flock).
  // What is done through it bypasses a test Env's rules.
  virtual int fd() const = 0;
};

class Env {
 public:
  // The program's Env: the real system calls and systemClock(); posix() on
  // Linux, win32() (wide-character paths and the Win32 calls) on Windows.
  static Env& posix();
  static Env& win32();

  virtual ~Env() = default;

  // Files. `flags` are open(2)'s (O_WRONLY | O_CREAT | O_NOFOLLOW ...);
  // O_CLOEXEC is always added, so no started program inherits the file.
  virtual Result<std::unique_ptr<File>> open(const std::string& path, int flags, unsigned mode = 0644) = 0;
  // Opens rel, a "/"-separated path below the folder base, following no
  // symbolic link anywhere in rel: a link met on the way or at its end, a
  // ".." part or an absolute rel fails (ELOOP, EXDEV or ENOTDIR), however
  // the folders change meanwhile. base itself is taken as it is. `flags` as
  // for open; O_NOFOLLOW and O_CLOEXEC are always added. It opens what is
  // there: O_CREAT and O_TMPFILE fail with EINVAL (there is no mode to give).
  virtual Result<std::unique_ptr<File>> openBeneath(const std::string& base, const std::string& rel, int flags) = 0;
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  // One folder; an existing one is an error with code EEXIST.
  virtual Status mkdir(const std::string& path, unsigned mode) = 0;
  virtual Status unlink(const std::string& path) = 0;
  virtual Status rmdir(const std::string& path) = 0;
  // stat follows a final symbolic link, lstat describes the link itself.
  virtual Result<FileInfo> stat(const std::string& path) = 0;
  virtual Result<FileInfo> lstat(const std::string& path) = 0;
  // Bytes this user may still write on the file system holding path (statvfs).
  virtual Result<int64_t> freeBytes(const std::string& path) = 0;
  // Keeps a folder of ours out of the user's file listings where the system
  // marks hidden files by an attribute; a name starting with "." already
  // does on POSIX, so nothing is done there. Failures are ignored.
  virtual void hideFile(const std::string& path) { (void)path; }
  // The entries of one folder without "." and "..", in no particular order.
  virtual Result<std::vector<DirEntry>> listDir(const std::string& path) = 0;
  // Sets access and modification times; a final link is followed or not.
  virtual Status setTimes(const std::string& path, int64_t atimeMs, int64_t mtimeMs, bool followLink) = 0;
  // Gives the file `from` the second name `to` (link(2)); a file system
  // without hard links answers EPERM or EXDEV.
  virtual Status hardLink(const std::string& from, const std::string& to) = 0;
  // The absolute path of an existing file with every symbolic link resolved.
  virtual Result<std::string> realPath(const std::string& path) = 0;

  // Programs. argv[0] is looked up in PATH unless it holds a '/'; the
  // arguments reach the program as they are (no shell). Its standard input
  // and output are /dev/null and SIGPIPE is back at its default. A program
  // that cannot be started is an error (code ENOENT when it is not found).
  // start does not wait (the program is reaped when it ends); run waits.
  virtual Status start(const std::vector<std::string>& argv) = 0;
  virtual Result<ExitStatus> run(const std::vector<std::string>& argv) = 0;
  // start, then waits up to `within` for the program to end: how it ended,
  // or nullopt when it still runs then (it runs on and is reaped when it
  // ends). For programs that report failure at once but may stay while
  // what they started runs (xdg-open).
  virtual Result<std::optional<ExitStatus>> startWithin(const std::vector<std::string>& argv,
                                                        std::chrono::milliseconds within) = 0;
  // run, keeping the first maxBytes of the program's standard output; the
  // rest is read and dropped, so a talkative program never blocks.
  virtual Result<ProgramOutput> runOutput(const std::vector<std::string>& argv, size_t maxBytes) = 0;
  // Starts the program at the path argv[0] (never looked up in PATH) in a
  // new session, in the folder workDir, with /dev/null for its standard
  // streams, no other descriptor of this process and every signal at its
  // default; returns once it runs. It is meant to outlive this process, so
  // nothing here waits for it.
  virtual Status startInNewSession(const std::vector<std::string>& argv, const std::string& workDir) = 0;
  // Programs of start and startInNewSession that end while this process
  // runs are reaped on a thread of the Env. This ends that thread (for the
  // end of the program): programs still running are then left to the
  // system, and those started later are no longer reaped.
  virtual void stopReaping() {}

  // Time. sleepFor waits `d` of this Env's clock (a test Env just moves it).
  virtual Clock& clock() = 0;
  virtual void sleepFor(std::chrono::milliseconds d) = 0;
  // Waits d of this Env's clock, or less when stop is requested meanwhile;
  // false when it was. A task's pauses go through this, so stopping the task
  // ends them at once.
  virtual bool sleepFor(std::chrono::milliseconds d, std::stop_token stop) = 0;
};

// What a walk does after visiting an entry.
enum class WalkStep {
  into,  // go on; a folder's contents come next
  over,  // go on, passing over a folder's contents
  stop,  // end the walk (with success)
};

// Visits every entry below root depth-first, names sorted by byte within a
// folder, a folder before its contents; `rel` is the path below root joined
// with '/'. Links are reported, never followed. A sub-folder that cannot be
// listed is passed over, so a listing shows what it can; a root that cannot
// be listed is the error.
Status walk(Env& env, const std::string& root,
            const std::function<WalkStep(const std::string& rel, const DirEntry& entry)>& visit);

}  // namespace talmora
