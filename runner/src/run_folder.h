// The folder of a run and the way its files are opened: one process at a time works in a folder (an
// flock'd lock file that holds its pid), a new run never takes a folder that holds a run, and a file of
// the run is read only when it is a regular file of at most 1 MiB (never a FIFO that would block, nor a
// link to elsewhere).
#pragma once

#include <cstddef>
#include <string>

namespace kt5810run {

// What a failed system call's errno means, in words that are the same in every locale.
std::string errorText(int error);

// Writes all of data at byte at of fd (a short write goes on; false with errno set on a failure).
bool writeAll(int fd, const char* data, size_t size, long at);

// The lock of one run folder, held while the object lives (released at exit, and by the kernel when the
// process dies, so a killed run never leaves its folder locked).
class RunFolderLock {
 public:
  RunFolderLock() = default;
  ~RunFolderLock();
  RunFolderLock(const RunFolderLock&) = delete;
  RunFolderLock& operator=(const RunFolderLock&) = delete;
  // "" once the lock is ours; else why not ("the folder DIR is in use by process N").
  std::string take(const std::string& dir);
  // The same for the lock file at path, named as what in the messages ("the instrument R").
  std::string takeFile(const std::string& path, const std::string& what);

 private:
  int fd_ = -1;
};

// The host's lock of one instrument, so that one program at a time runs on it: a file in $KT5810_LOCK_DIR
// (else /tmp) named by the resource's digest, the board number and the case of its words aside
// ("TCPIP0::h::5025::SOCKET" and "tcpip::h::5025::socket" are one instrument). "" or why not.
std::string lockInstrument(const std::string& resource, RunFolderLock& lock);

// The folder of a new run, locked: dir as given (made with its parents; it may be there, holding no run),
// or, when dir is "", base (made with its parents) or the first of base-2, base-3, ... that is not there
// yet, so that two runs started in the same second never share one. "" or why not; dir is the folder.
// made is set when the folder itself was made here.
std::string makeRunFolder(std::string& dir, const std::string& base, RunFolderLock& lock,
                          bool* made = nullptr);

// Takes back what a new run wrote into its folder before its instrument could be opened: the files of a
// run (made new by it, so none was there before), the lock file, and the folder when the run made it.
void removeNewRun(const std::string& dir, bool madeFolder);

// Reads a file of a run folder from byte from on (at most 1 MiB): "" or why not (not there, not a regular
// file, larger).
std::string readRunFile(const std::string& path, std::string& text, long from = 0);

// Reads a run's table or event log whole, however long the test has run: "" or why not (not there, not a
// regular file).
std::string readRunRecord(const std::string& path, std::string& text);

// Overwrites a small file in place (its blocks already allocated, so that it still works on a full disk);
// for the last word of a journal when replacing it failed.
bool overwriteInPlace(const std::string& path, const std::string& text);

}  // namespace kt5810run
