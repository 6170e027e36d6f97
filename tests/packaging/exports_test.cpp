// The driver deliverable exports exactly the names of its interface, carries its SONAME, and is built for
// the word size of its tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "test_paths.h"

namespace kt::test {
namespace {

// Runs a command and returns its standard output; `ok` is false when it could not run or failed.
std::string capture(const std::string& command, bool* ok) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *ok = false;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  *ok = pclose(pipe) == 0;
  return out;
}

std::set<std::string> expectedExports() {
  std::set<std::string> names;
  std::ifstream in(KT_EXPORTS_FILE);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) names.insert(line);
  }
  return names;
}

TEST(Exports, ListHasTheInterfacesNames) {
  std::set<std::string> names = expectedExports();
  EXPECT_EQ(names.size(), 109u);
  for (const std::string& name : names) EXPECT_EQ(name.rfind("mrvKT5810_", 0), 0u) << name;
}

// Every defined dynamic symbol of a library, without its version suffix; a version node (an absolute
// symbol) is not a function and is left out.
std::set<std::string> definedExports(const std::string& library) {
  bool ok = false;
  std::string out = capture("nm -D --defined-only '" + library + "'", &ok);
  EXPECT_TRUE(ok) << out;
  std::set<std::string> exported;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    // "<address> <type> <name>[@@version]"
    size_t typeAt = line.find(' ');
    if (typeAt == std::string::npos || typeAt + 3 > line.size()) continue;
    char type = line[typeAt + 1];
    std::string name = line.substr(typeAt + 3);
    name = name.substr(0, name.find('@'));
    if (type == 'A') continue;
    exported.insert(name);
  }
  return exported;
}

// The names missing from `exported` and those beyond `expected`, each as " name name ...".
void expectSameNames(const std::set<std::string>& expected, const std::set<std::string>& exported) {
  std::set<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), exported.begin(), exported.end(),
                      std::inserter(missing, missing.end()));
  std::set_difference(exported.begin(), exported.end(), expected.begin(), expected.end(),
                      std::inserter(extra, extra.end()));
  std::string missingText, extraText;
  for (const auto& name : missing) missingText += " " + name;
  for (const auto& name : extra) extraText += " " + name;
  EXPECT_TRUE(missing.empty()) << missing.size() << " not exported:" << missingText;
  EXPECT_TRUE(extra.empty()) << extra.size() << " exported beyond the interface:" << extraText;
}

TEST(Exports, DriverExportsExactlyTheList) {
  expectSameNames(expectedExports(), definedExports(driverLibrary()));
}

// The runner's library exports the functions its header declares and nothing else: no C++ symbol, not
// even the standard library's template instances, which would otherwise be exported by default.
TEST(Exports, RunnerExportsExactlyItsHeadersFunctions) {
  std::string driver = driverLibrary();
  std::string runner = driver.substr(0, driver.rfind('/') + 1) + "libkt5810run.so";
  if (!std::ifstream(runner)) GTEST_SKIP() << "no runner library in this tree: " << runner;
  std::ifstream header(std::string(sourceDir()) + "/runner/include/kt5810run.h");
  ASSERT_TRUE(header);
  std::set<std::string> declared;
  std::string line;
  while (std::getline(header, line)) {
    if (line.rfind("KT5810RUN_API ", 0) != 0) continue;
    size_t name = line.find("kt5810run_");
    size_t paren = line.find('(', name);
    if (name != std::string::npos && paren != std::string::npos)
      declared.insert(line.substr(name, paren - name));
  }
  EXPECT_EQ(declared.size(), 14u);
  expectSameNames(declared, definedExports(runner));
}

TEST(Exports, ElfClassMatchesTheTree) {
  std::ifstream in(driverLibrary(), std::ios::binary);
  unsigned char ident[5] = {};
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(ident), sizeof(ident)));
  ASSERT_EQ(std::string(reinterpret_cast<char*>(ident) + 1, 3), "ELF");
  // EI_CLASS: 1 ELFCLASS32, 2 ELFCLASS64.
  EXPECT_EQ(ident[4], KT_BITS == 64 ? 2 : 1);
  bool ok = false;
  std::string header = capture(std::string("readelf -h '") + driverLibrary() + "'", &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(header.find(KT_BITS == 64 ? "ELF64" : "ELF32"), std::string::npos) << header;
}

TEST(Exports, DriverCarriesItsSoname) {
  bool ok = false;
  std::string dynamic = capture(std::string("readelf -d '") + driverLibrary() + "'", &ok);
  ASSERT_TRUE(ok);
  std::string soname = std::string("[libmrvKT5810_") + std::to_string(KT_BITS) + ".so.1]";
  EXPECT_NE(dynamic.find("(SONAME)"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find(soname), std::string::npos) << dynamic;
}

}  // namespace
}  // namespace kt::test
