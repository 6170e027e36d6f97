// The station page's files (web/), built into the program so that the page needs nothing beyond the
// station: a path as the browser asks for it ("/", "/app.js") to its bytes and media type.
#pragma once

#include <cstddef>
#include <string>

namespace kt5810station {

struct WebAsset {
  const char* path;  // "/index.html", "/app.js", ...
  const char* type;  // "text/html; charset=utf-8", ...
  const unsigned char* data;
  std::size_t size;
};

// The asset of a path ("/" is "/index.html"); null when the page has none.
const WebAsset* findWebAsset(const std::string& path);

}  // namespace kt5810station
