/*
 * Locks the folder and the instrument a run works on, and opens the run's files by one pattern: no
 * link followed, no blocking, and an fstat of the open descriptor to demand a regular file.
 * takeFile does the locking for folder and instrument alike, and the flock lasts as long as the
 * descriptor kept in fd_. makeRunFolder makes the folder, locks it and only then looks for an
 * earlier run's files; removeNewRun deletes by the same list of names. Failures come back as text
 * worded by errorText, or as false from the two functions that write.
 */
#include "run_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "journal.h"

namespace kt5810run {

namespace {

// The lock file of a run folder; it stays there with the pid of the last process that worked in it.
constexpr const char* kLockName = "run.lock";

// The files a run writes into its folder: one of them there means the folder holds a run.
constexpr const char* kRunFiles[] = {"events.log"};
// A suffix left out here would neither mark a folder as taken in makeRunFolder nor be deleted by
// removeNewRun.
constexpr const char* kChannelFiles[] = {".bdf.csv",  ".journal",    ".profile.toml", ".bdf.metadata.json",
                                         ".run.json", ".cycles.csv", ".steps.csv"};

// In bytes, 1048576; readRegular holds it against what lies after the starting byte, not against
// the whole file.
constexpr long kLargestRunFile = 1 << 20;

struct ErrorWords {
  int error;
  const char* text;
};
// ELOOP is what O_NOFOLLOW gives for a link, and ENXIO what a non-blocking open for writing gives
// for a FIFO without a reader, hence their words.
constexpr ErrorWords kErrorWords[] = {
    {ENOSPC, "no space left on the disk"},
    {EFBIG, "the file size limit (ulimit -f) is reached"},
    {EDQUOT, "the disk quota is exceeded"},
    {EIO, "an input/output error"},
    {EACCES, "permission denied"},
    {EPERM, "permission denied"},
    {ENOENT, "no such file or folder"},
    {EEXIST, "a file of that name is there"},
    {ELOOP, "it is a symbolic link"},
    {ENOTDIR, "a part of the path is not a folder"},
    {EISDIR, "it is a folder"},
    {EROFS, "the file system is read-only"},
    {ENXIO, "it is not a regular file"},
    {ENAMETOOLONG, "the name is too long"},
};

// Every name a run's file may have in its folder.
std::vector<std::string> runFileNames() {
  std::vector<std::string> names(std::begin(kRunFiles), std::end(kRunFiles));
  for (int channel = 1; channel <= 3; ++channel)
    for (const char* suffix : kChannelFiles) names.push_back("CH" + std::to_string(channel) + suffix);
  return names;
}

// stat follows links, so a link to a folder counts as a folder, unlike the run's own files, which
// are opened with O_NOFOLLOW.
bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes every folder of path that is not there yet, path itself included.
std::string makeFolders(const std::string& path) {
  // Each prefix that ends before a slash is made in turn: "/a/b" gives "/a", then "/a/b". Starting
  // at 1 skips the empty name before a leading slash.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      return "cannot create the folder " + part + ": " + errorText(errno);
  }
  // mkdir also says EEXIST for a plain file, which the loop lets pass, so the last part is checked
  // here. An empty path fails here too.
  if (!isFolder(path)) return "cannot create the folder " + path + ": " + errorText(EEXIST);
  return "";
}

// The pid in a lock file; the holder may not have written it yet, so an empty file is read again a while.
std::string holderOf(int fd) {
  // 50 tries 10 ms apart, so a refusal waits about half a second at most. Only text ending in a
  // newline counts, so a half-written pid is not reported.
  for (int attempt = 0; attempt < 50; ++attempt) {
    char text[32];
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n > 0 && text[n - 1] == '\n') return std::string(text, static_cast<size_t>(n - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

}  // namespace

bool writeAll(int fd, const char* data, size_t size, long at) {
  while (size > 0) {
    // pwrite takes its own offset, so the descriptor's position neither matters nor moves. A
    // signal before any byte was written only repeats the call.
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n, size -= static_cast<size_t>(n), at += n;
  }
  return true;
}

std::string errorText(int error) {
  for (const ErrorWords& w : kErrorWords)
    if (w.error == error) return w.text;
  return "error " + std::to_string(error);
}

RunFolderLock::~RunFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RunFolderLock::take(const std::string& dir) {
  return takeFile(dir + "/" + kLockName, "the folder " + dir);
}

// O_CLOEXEC matters for the lock: a flock belongs to the open file, so a program started by exec
// that inherited the descriptor would keep it held after this process had ended.
std::string RunFolderLock::takeFile(const std::string& path, const std::string& what) {
  // Not blocking on a FIFO, nor following a link planted in its place.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot lock " + what + ": " + errorText(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return "cannot lock " + what + ": " + path.substr(path.rfind('/') + 1) + " is not a regular file";
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept now, since holderOf and close may change errno.
    int error = errno;
    std::string holder = error == EWOULDBLOCK ? holderOf(fd) : "";
    ::close(fd);
    if (error != EWOULDBLOCK) return "cannot lock " + what + ": " + errorText(error);
    return what + " is in use by " + (holder.empty() ? "another process" : "process " + holder);
  }
  // Emptied first, or a shorter pid would leave digits of a longer one behind: "99" over "12345"
  // would read as "99", then "45". The moment it is empty is the one holderOf waits out.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || !writeAll(fd, pid.data(), pid.size(), 0)) {
    // Held all the same: only the message of a process refused would lack the number.
  }
  fd_ = fd;
  return "";
}

std::string lockInstrument(const std::string& resource, RunFolderLock& lock) {
  std::string key;
  for (char c : resource) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The board number after the interface's name: TCPIP0 and TCPIP are the same interface.
  size_t head = key.find("::");
  // Steps back over the digits before "::". In "TCPIP0::H" head is 6 and digits ends at 5, so one
  // character goes and "TCPIP::H" is left. Without "::" nothing is erased.
  size_t digits = head;
  while (digits != std::string::npos && digits > 0 &&
         std::isdigit(static_cast<unsigned char>(key[digits - 1])))
    --digits;
  if (head != std::string::npos) key.erase(digits, head - digits);
  const char* env = std::getenv("KT5810_LOCK_DIR");
  std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  return lock.takeFile(dir + "/kt5810-instrument-" + digestOf(key) + ".lock", "the instrument " + resource);
}

std::string makeRunFolder(std::string& dir, const std::string& base, RunFolderLock& lock, bool* made) {
  // Asked before anything is made, as afterwards a new folder looks like an old one.
  if (made != nullptr) *made = dir.empty() || !isFolder(dir);
  if (dir.empty()) {
    size_t slash = base.rfind('/');
    // A slash at 0 means the parent is the root, which needs no making.
    if (slash != std::string::npos && slash > 0)
      if (std::string e = makeFolders(base.substr(0, slash)); !e.empty()) return e;
    // mkdir either makes a folder or finds it there: of two runs, each gets one of its own.
    for (int n = 1;; ++n) {
      std::string name = n == 1 ? base : base + "-" + std::to_string(n);
      if (::mkdir(name.c_str(), 0777) == 0) {
        dir = name;
        break;
      }
      // Only a name already there moves on to the next number; another error ends the search, as
      // does base-1000 being taken.
      if (errno != EEXIST || n == 1000) return "cannot create the folder " + name + ": " + errorText(errno);
    }
  } else if (std::string e = makeFolders(dir); !e.empty()) {
    return e;
  }
  if (std::string e = lock.take(dir); !e.empty()) return e;
  // Looked at under the lock, so no other run that takes this lock can add files between the check
  // and the start. lstat counts a dangling link as there too.
  for (const std::string& name : runFileNames()) {
    struct stat info {};
    if (::lstat((dir + "/" + name).c_str(), &info) == 0)
      return "the folder " + dir + " holds a run already (" + name + " is there): a new run needs a folder " +
             "of its own";
  }
  return "";
}

void removeNewRun(const std::string& dir, bool madeFolder) {
  for (const std::string& name : runFileNames()) ::unlink((dir + "/" + name).c_str());
  ::unlink((dir + "/" + kLockName).c_str());
  // rmdir removes only an empty folder, so one that holds anything else stays. Parents that
  // makeFolders made stay as well.
  if (madeFolder) ::rmdir(dir.c_str());
}

namespace {

// Reads up to the size fstat gave, or to an earlier end if the file shrank. A start at or past the
// end gives empty text and no error. After a failed read, text may hold the part read before it.
std::string readRegular(const std::string& path, std::string& text, long from, long largest) {
  text.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "cannot read " + path + ": " + errorText(errno);
  struct stat info {};
  std::string error;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    error = "cannot read " + path + ": it is not a regular file";
  else if (info.st_size - from > largest)
    error = "cannot read " + path + ": it is larger than 1 MiB";
  for (off_t at = from; error.empty() && at < info.st_size;) {
    char buffer[65536];
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = "cannot read " + path + ": " + errorText(errno);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  ::close(fd);
  return error;
}

}  // namespace

std::string readRunFile(const std::string& path, std::string& text, long from) {
  return readRegular(path, text, from, kLargestRunFile);
}

std::string readRunRecord(const std::string& path, std::string& text) {
  // The largest long as the limit means the size is never a reason to refuse.
  return readRegular(path, text, 0, std::numeric_limits<long>::max());
}

// There is no O_CREAT, so a missing file is a failure. The text is written before the cut, so the
// old blocks are reused rather than freed first; a failure between the two leaves the old tail
// behind the new text.
bool overwriteInPlace(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && writeAll(fd, text.data(), text.size(), 0) &&
            ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
  // close stands first so that the descriptor is closed even when ok is false.
  return ::close(fd) == 0 && ok;
}

}  // namespace kt5810run
