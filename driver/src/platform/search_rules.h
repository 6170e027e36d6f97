// The search rules of the engine and of VISA, shared by the driver's bindings and by kt5810-info, which
// reports what they find. The engine is $IVI_ENGINE_LIBRARY, else libniivi.so / libivi.so; VISA is
// $VISA_LIBRARY, else libvisa.so.0 / libvisa.so: each through the loader, then beside the driver, then in
// its private folder kt5810/.
#pragma once

#include <iterator>

#include "mrvKT5810.h"
#include "platform/binding.h"
#include "visa.h"

namespace kt5810::platform {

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

}  // namespace kt5810::platform
