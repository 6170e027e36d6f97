// The reference generator runs and covers the whole interface: every function of the header with what
// it sent, every row of the attribute table, every status code with the driver's text for it.
#include <cstring>
#include <regex>
#include <string>

#include "emulator_session.h"
#include "test_paths.h"

namespace kt::test {
namespace {

// The search resumes one character after each match, so overlapping matches count: "aaa" holds
// "aa" twice.
size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Docs, GeneratorWritesTheThreePages) {
  TempDir out;
  ProgramResult r =
      runProgram({std::string(kt::test::binDir()) + "/kt5810-docgen", out.path(), kt::test::sourceDir()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("109 functions"), std::string::npos) << r.output;

  std::string functions = readFile(out.file("functions.md"));
  std::string header = readFile(std::string(kt::test::sourceDir()) + "/driver/include/mrvKT5810.h");
  // The count catches extra or repeated headings, which the name-by-name loop below would not
  // notice.
  EXPECT_EQ(countOf(functions, "\n### mrvKT5810_"), 109u);
  // Captures the name between "_VI_FUNC " and the opening parenthesis, so the expected names come
  // from the header itself.
  const std::regex prototype(R"(_VI_FUNC (mrvKT5810_\w+)\()");
  // The line feed behind the name keeps a longer heading from passing for a shorter name that
  // begins it.
  for (auto it = std::sregex_iterator(header.begin(), header.end(), prototype); it != std::sregex_iterator();
       ++it)
    EXPECT_NE(functions.find("\n### " + (*it)[1].str() + "\n"), std::string::npos) << (*it)[1];
  EXPECT_NE(functions.find("### mrvKT5810_ConfigureCCChargeCurrentLevel\n"), std::string::npos);
  // With both fences in the text, the whole transcript is fixed: channel first, cutoff before
  // current, status query last, and nothing else.
  EXPECT_NE(functions.find("```\nCHAN 2\nSOUR:CURR:CUTOFF 0.000\nSOUR:CURR 10.000\n*ESR?\n```\n"),
            std::string::npos);
  EXPECT_NE(functions.find("```\nCHAN 2\nBATT:CURV 1,3,0.000,50.000,100.000\n*ESR?\n```\n"),
            std::string::npos);

  std::string attributes = readFile(out.file("attributes.md"));
  EXPECT_NE(attributes.find(
                "| 1151003 | `MRVKT5810_ATTR_CURRENT` | ViReal64 | per channel | 0 | 0x0000 | `SOUR:CURR` | "
                "0 to MRVKT5810_ATTR_CURRENT_SPEC_HIGH | 0.001 |  |\n"),
            std::string::npos)
      << attributes;
  EXPECT_NE(attributes.find("| 1151001 | `MRVKT5810_ATTR_SOURCE_TYPE` |"), std::string::npos);

  std::string codes = readFile(out.file("status_codes.md"));
  // The expected wording is fetched from the driver at run time, without a session, so a reworded
  // message needs no edit here.
  ViChar text[256] = "";
  ASSERT_EQ(mrvKT5810_error_message(0, MRVKT5810_ERROR_INSTRUMENT_STATUS, text), 0);
  EXPECT_NE(
      codes.find(std::string("| `MRVKT5810_ERROR_INSTRUMENT_STATUS` | `0xBFFA0001` | ") + text + " |\n"),
      std::string::npos)
      << codes;
  EXPECT_NE(codes.find("| `IVI_ERROR_UNKNOWN_CHANNEL_NAME` | `0xBFFA0020` |"), std::string::npos);
}

// The fresh output directory doubles as the source directory; it holds no headers, so the run
// fails with 1, while a call without arguments gives 2.
TEST(Docs, GeneratorRefusesMissingSources) {
  TempDir out;
  ProgramResult r = runProgram({std::string(kt::test::binDir()) + "/kt5810-docgen", out.path(), out.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("cannot read the headers"), std::string::npos) << r.output;
  EXPECT_EQ(runProgram({std::string(kt::test::binDir()) + "/kt5810-docgen"}).exitCode, 2);
}

}  // namespace
}  // namespace kt::test
