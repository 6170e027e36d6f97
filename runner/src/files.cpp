#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "run_folder.h"

namespace kt5810run {

bool readWholeFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

bool replaceFile(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  // A new file every time, never opened through a link (or on a FIFO) planted under its name.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return false;
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text.data(), text.size(), 0) && ::fsync(fd) == 0;
  int error = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  if (ok) error = errno;
  // A file that failed halfway gives its space back (the disk may be full); errno says why it failed.
  ::unlink(temporary.c_str());
  errno = error;
  return false;
}

}  // namespace kt5810run
