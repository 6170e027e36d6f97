// Each test program takes its instruments' host locks in a folder of its own: a test and its copy under
// another locale run at once and open the same refused resource, and must not find each other's lock.
// (The tests of the lock itself run both programs inside one test, so they share the folder.)
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::string gLockFolder;

void removeLockFolder() {
  if (DIR* d = opendir(gLockFolder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') unlink((gLockFolder + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(gLockFolder.c_str());
}

const bool gLockFolderSet = [] {
  char folder[] = "/tmp/kt5810-test-locks-XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;
  gLockFolder = folder;
  setenv("KT5810_LOCK_DIR", folder, 1);
  std::atexit(removeLockFolder);
  return true;
}();

}  // namespace
