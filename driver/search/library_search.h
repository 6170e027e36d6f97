// Where the driver finds the IVI engine and VISA at run time, and the search itself. The driver's bindings
// open their libraries through it, and kt5810-info runs the same search to report which step found each.
// The engine is $IVI_ENGINE_LIBRARY, else libniivi.so / libivi.so; VISA is $VISA_LIBRARY, else
// libvisa.so.0 / libvisa.so: each through the loader, then beside the driver, then in its private folder
// kt5810/.
#pragma once

#include <cstddef>
#include <iterator>

#include "mrvKT5810.h"
#include "visa.h"

namespace kt5810::search {

// Where a library is looked for, in this order: the file the environment variable names (only that file,
// when the variable is set and not empty), then each of loaderNames through the dynamic loader (the system's
// libraries first), then each of ownFolderNames in the folder this driver was loaded from (a build tree, a
// prefix of `cmake --install`), then each of them in the private folder beside the driver (a system install:
// <libdir>/kt5810/, where our engine and VISA never shadow another maker's).
struct SearchRule {
  const char* environmentVariable;
  const char* const* loaderNames;
  size_t loaderNameCount;
  const char* const* ownFolderNames;
  size_t ownFolderNameCount;
  const char* privateFolder;   // a folder name, relative to the driver's folder
  ViStatus libraryMissing;     // no candidate loads
  ViStatus entryPointMissing;  // a candidate loads but lacks an entry point
};

// The step of a search rule that found a library.
enum class SearchStep { kNone, kVariable, kLoader, kOwnFolder, kPrivateFolder };

// Opens the library by `rule`, taking `folder` as the driver's folder (nullptr: skip the folder steps), and
// says which step found it (kNone when no candidate loads) and the name or path it opened. The handle is the
// loader's, or nullptr.
void* openByRule(const SearchRule& rule, const char* folder, SearchStep* step, const char** opened);

// The folder of the loaded object holding `address`, written into `folder` without its final slash; false
// when the loader does not know the object or the path does not fit.
bool folderOfObject(const void* address, char* folder, size_t size);

inline constexpr const char* kEngineLoaderNames[] = {"libniivi.so", "libivi.so"};
inline constexpr const char* kVisaLoaderNames[] = {"libvisa.so.0", "libvisa.so"};
// The folder beside the driver where a system install keeps our engine and VISA.
inline constexpr const char* kPrivateFolder = "kt5810";

inline constexpr SearchRule kEngineRule{
    "IVI_ENGINE_LIBRARY",           kEngineLoaderNames,
    std::size(kEngineLoaderNames),  kEngineLoaderNames,
    std::size(kEngineLoaderNames),  kPrivateFolder,
    MRVKT5810_ERROR_CANNOT_RECOVER, MRVKT5810_ERROR_CANNOT_LOAD_ENGINE_FUNCTION};
inline constexpr SearchRule kVisaRule{"VISA_LIBRARY",
                                      kVisaLoaderNames,
                                      std::size(kVisaLoaderNames),
                                      kVisaLoaderNames,
                                      std::size(kVisaLoaderNames),
                                      kPrivateFolder,
                                      VI_ERROR_LIBRARY_NFOUND,
                                      VI_ERROR_SYSTEM_ERROR};

}  // namespace kt5810::search
