// The VISA library this process has loaded, for the run record: the driver finds it by its own search
// (VISA_LIBRARY, the loader, its folders), so the file it took is asked of the loader, not guessed.
#pragma once

#include <string>

namespace kt5810run {

// The path of the loaded file that defines viOpenDefaultRM, or, when none is loaded (the driver's
// simulation opens no VISA), what VISA_LIBRARY names, else "".
std::string loadedVisaLibrary();

}  // namespace kt5810run
