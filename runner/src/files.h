// Whole files of a run folder: read at once, and replaced atomically.
#pragma once

#include <string>

namespace kt5810run {

// Reads the file at path whole; false when it cannot be opened.
bool readWholeFile(const std::string& path, std::string& text);

// Writes text to path.tmp, flushes it to the disk and renames it over path: a reader finds the old file
// or the new one, whole.
bool replaceFile(const std::string& path, const std::string& text);

}  // namespace kt5810run
