// The station's token: made at first start, kept in a file only its owner can read, compared in constant
// time.
#pragma once

#include <string>
#include <string_view>

namespace kt5810station::http {

// Whether the given token is the expected one, in a time that does not depend on where they differ.
bool tokensEqual(std::string_view given, std::string_view expected);

// Reads the token file, or makes it (32 random bytes in hex, mode 0600) when there is none. A file that
// others may read or write is refused: its token may have been read already. "" or the reason.
std::string loadOrMakeToken(const std::string& path, std::string& token);

}  // namespace kt5810station::http
