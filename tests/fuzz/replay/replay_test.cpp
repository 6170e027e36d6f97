// Replays the kept inputs of one fuzz target through the entry point the fuzzer calls: the seed corpus
// (each seed must run cleanly) and the crashes found so far (each must stay fixed). One test per file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> keptInputs() {
  std::vector<std::string> files;
  for (const char* dir : {KT_FUZZ_CORPUS, KT_FUZZ_REGRESSIONS}) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
      if (entry.is_regular_file() && entry.path().filename() != "README.md")
        files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// "corpus_<file>" or "regressions_<file>", letters and digits only.
std::string testName(const std::string& path) {
  fs::path p(path);
  std::string name = p.parent_path().parent_path().filename().string() + "_" + p.filename().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, RunsCleanly) {
  std::ifstream in(GetParam(), std::ios::binary);
  ASSERT_TRUE(in) << GetParam();
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Replay, ::testing::ValuesIn(keptInputs()),
                         [](const auto& info) { return testName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Replay);

}  // namespace
