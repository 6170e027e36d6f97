// The page's files as the program serves them: each path gives the file's exact bytes and media type, any
// other path nothing, and the page asks for nothing beyond what the station serves.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "web_assets.h"

namespace {

using kt5810station::findWebAsset;
using kt5810station::WebAsset;

std::string sourceFile(const std::string& name) {
  std::ifstream in(std::string(KT_STATION_WEB_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string bytes(const WebAsset& asset) {
  return std::string(reinterpret_cast<const char*>(asset.data), asset.size);
}

struct AssetCase {
  const char* path;
  const char* file;
  const char* type;
};

const AssetCase kAssets[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/app.css", "app.css", "text/css; charset=utf-8"},
    {"/icon.svg", "icon.svg", "image/svg+xml"},
    {"/vendor/uplot/uPlot.iife.min.js", "vendor/uplot/uPlot.iife.min.js", "text/javascript; charset=utf-8"},
    {"/vendor/uplot/uPlot.min.css", "vendor/uplot/uPlot.min.css", "text/css; charset=utf-8"},
    {"/vendor/uplot/LICENSE", "vendor/uplot/LICENSE", "text/plain; charset=utf-8"},
};

TEST(StationWebAssets, EveryPathGivesItsFileWithItsType) {
  for (const AssetCase& c : kAssets) {
    SCOPED_TRACE(c.path);
    const WebAsset* asset = findWebAsset(c.path);
    ASSERT_NE(asset, nullptr);
    const std::string expected = sourceFile(c.file);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(bytes(*asset), expected);
    EXPECT_STREQ(asset->type, c.type);
    EXPECT_EQ(asset->data[asset->size], 0);  // held with a NUL after it, never counted
  }
}

TEST(StationWebAssets, OtherPathsFindNothing) {
  const std::string cases[] = {
      "",
      "index.html",
      "/missing.js",
      "/app.js?v=1",
      "/../index.html",
      "/vendor/uplot/",
      "/vendor/uplot/package.json",
      "/APP.JS",
      std::string("/app.js\0.png", 12),
      std::string("/\0", 2),
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(findWebAsset(path), nullptr);
  }
}

// Every script, style and image of the page comes from the station itself (the station's policy allows
// nothing else, not even a data: address), and all of it stays small.
TEST(StationWebAssets, ThePageNeedsNothingBeyondTheStation) {
  const std::string html = sourceFile("index.html");
  const std::regex reference(R"re((?:src|href)="([^"]*)")re");
  int local = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator();
       ++it) {
    const std::string target = (*it)[1];
    SCOPED_TRACE(target);
    if (target.rfind("#", 0) == 0) {
      continue;
    }
    ASSERT_EQ(target.rfind("/", 0), 0u);
    EXPECT_NE(findWebAsset(target), nullptr);
    ++local;
  }
  EXPECT_EQ(local, 5);  // the icon, the two styles and the two scripts
  std::size_t total = 0;
  for (const AssetCase& c : kAssets) {
    if (std::string(c.path) != "/") {
      total += findWebAsset(c.path)->size;
    }
  }
  EXPECT_LT(total, 300u * 1024u);
  for (const char* script : {"app.js", "index.html"}) {
    EXPECT_EQ(sourceFile(script).find("http"), std::string::npos) << script;
  }
}

}  // namespace
