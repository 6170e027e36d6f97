// The driver deliverable exports exactly the names of its interface, carries its SONAME, and is built for
// the word size of its tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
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

// Public header text with its comments and preprocessor lines blanked out.
std::string declarationsOnly(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "/*") == 0) {
      size_t close = text.find("*/", i + 2);
      i = close == std::string::npos ? text.size() : close + 1;
      out += ' ';
      continue;
    }
    if (text.compare(i, 2, "//") == 0 || (lineStart && text[i] == '#')) {
      // To the end of the line, and of its continuations.
      while (i < text.size() && !(text[i] == '\n' && text[i - 1] != '\\')) ++i;
      out += '\n';
      lineStart = true;
      continue;
    }
    if (text[i] == '\n') {
      lineStart = true;
    } else if (text[i] != ' ' && text[i] != '\t') {
      lineStart = false;
    }
    out += text[i];
  }
  return out;
}

bool isIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The functions a public header declares: for every use of the export macro `api`, the name before the
// first parenthesis after it, however the declaration is broken across lines. `declarations` counts the
// uses, so that a declaration whose name does not start with `prefix` shows.
std::set<std::string> declaredFunctions(const std::string& header, const std::string& api,
                                        const std::string& prefix, size_t* declarations) {
  std::string text = declarationsOnly(header);
  std::set<std::string> names;
  *declarations = 0;
  for (size_t at = text.find(api); at != std::string::npos; at = text.find(api, at + api.size())) {
    bool word = (at == 0 || !isIdentifierChar(text[at - 1])) &&
                (at + api.size() == text.size() || !isIdentifierChar(text[at + api.size()]));
    if (!word) continue;
    ++*declarations;
    size_t paren = text.find('(', at);
    if (paren == std::string::npos) break;
    size_t end = paren;
    while (end > at && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    size_t begin = end;
    while (begin > at && isIdentifierChar(text[begin - 1])) --begin;
    std::string name = text.substr(begin, end - begin);
    if (name.rfind(prefix, 0) == 0) names.insert(name);
  }
  return names;
}

std::set<std::string> headerFunctions(const std::string& path, const std::string& api,
                                      const std::string& prefix, size_t* declarations) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return declaredFunctions(text, api, prefix, declarations);
}

TEST(Exports, HeaderDeclarationsAreReadWhateverTheirLayout) {
  const std::string header =
      "/* mrvKT5810_InComment(void) is prose. */\n"
      "#define MRVKT5810_API __attribute__((visibility(\"default\")))\n"
      "#define mrvKT5810_Macro(x) \\\n"
      "  MRVKT5810_API (x)\n"
      "MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_init(ViRsrc name,\n"
      "                                                ViSession* vi);\n"
      "MRVKT5810_API ViStatus _VI_FUNC\n"
      "    mrvKT5810_close (ViSession vi);\n"
      "// MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_Commented(void);\n"
      "MRVKT5810_API ViStatus _VI_FUNC otherPrefix_reset(ViSession vi);\n";
  size_t declarations = 0;
  std::set<std::string> names = declaredFunctions(header, "MRVKT5810_API", "mrvKT5810_", &declarations);
  EXPECT_EQ(names, (std::set<std::string>{"mrvKT5810_close", "mrvKT5810_init"}));
  EXPECT_EQ(declarations, 3u);
}

// Every export macro in the driver's header declares one mrvKT5810_* function.
std::set<std::string> driverHeaderFunctions() {
  size_t declarations = 0;
  std::set<std::string> names = headerFunctions(std::string(sourceDir()) + "/driver/include/mrvKT5810.h",
                                                "MRVKT5810_API", "mrvKT5810_", &declarations);
  EXPECT_FALSE(names.empty());
  EXPECT_EQ(names.size(), declarations);
  return names;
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

// The driver exports the functions its header declares and nothing else.
TEST(Exports, DriverExportsExactlyItsHeadersFunctions) {
  expectSameNames(driverHeaderFunctions(), definedExports(driverLibrary()));
}

// The runner's library exports the functions its header declares and nothing else: no C++ symbol, not
// even the standard library's template instances, which would otherwise be exported by default.
TEST(Exports, RunnerExportsExactlyItsHeadersFunctions) {
  std::string driver = driverLibrary();
  std::string runner = driver.substr(0, driver.rfind('/') + 1) + "libkt5810run.so";
  if (!std::ifstream(runner)) GTEST_SKIP() << "no runner library in this tree: " << runner;
  size_t declarations = 0;
  std::set<std::string> declared = headerFunctions(std::string(sourceDir()) + "/runner/include/kt5810run.h",
                                                   "KT5810RUN_API", "kt5810run_", &declarations);
  EXPECT_EQ(declared.size(), declarations);
  EXPECT_EQ(declared.size(), 17u);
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
