// Hidden definitions of the engine's Ivi_* and VISA's vi* functions under their standard names. The rest of
// the driver calls them as declared in ivi.h and visa.h; each call binds its library on first use and then
// jumps through the bound entry point. None of these names is exported (hidden visibility and the version
// script), so the driver never interposes on the engine's or VISA's own symbols.
#include <cstdarg>
#include <iterator>

#include "library_search.h"
#include "mrvKT5810.h"
#include "platform/binding.h"
#include "platform/entry_points.h"

namespace kt5810::platform {
namespace {

#define KT_ENTRY_INDEX(R, name, params, args) name,
#define KT_ENTRY_NAME(R, name, params, args) #name,

enum EngineEntry : size_t { KT_ENGINE_ENTRY_POINTS(KT_ENTRY_INDEX) kEngineEntryCount };
enum VisaEntry : size_t { KT_VISA_ENTRY_POINTS(KT_ENTRY_INDEX) kVisaEntryCount };

constexpr const char* kEngineNames[] = {KT_ENGINE_ENTRY_POINTS(KT_ENTRY_NAME)};
constexpr const char* kVisaNames[] = {KT_VISA_ENTRY_POINTS(KT_ENTRY_NAME)};

void* gEngineSlots[kEngineEntryCount];
void* gVisaSlots[kVisaEntryCount];

Binding gEngine(search::kEngineRule, kEngineNames, gEngineSlots, kEngineEntryCount);
Binding gVisa(search::kVisaRule, kVisaNames, gVisaSlots, kVisaEntryCount);

}  // namespace
}  // namespace kt5810::platform

// Once bound, a call is a test of one flag and a jump through its slot; the first call of a process (or
// every call while the library cannot be bound) goes through the out-of-line binder.
#define KT_TRAMPOLINE(binding, R, name, params, args)                                          \
  namespace kt5810::platform {                                                                 \
  namespace {                                                                                  \
  __attribute__((noinline)) R bindFirst_##name params {                                        \
    const ViStatus bound = binding.ensure();                                                   \
    if (bound < 0) return failValue<R>(bound);                                                 \
    return reinterpret_cast<decltype(&::name)>(binding##Slots[name]) args;                     \
  }                                                                                            \
  }                                                                                            \
  }                                                                                            \
  extern "C" R _VI_FUNC name params {                                                          \
    using namespace kt5810::platform;                                                          \
    if (__builtin_expect(binding.bound(), 1))                                                  \
      return reinterpret_cast<decltype(&::name)>(binding##Slots[kt5810::platform::name]) args; \
    return bindFirst_##name args;                                                              \
  }
#define KT_ENGINE_TRAMPOLINE(R, name, params, args) KT_TRAMPOLINE(gEngine, R, name, params, args)
#define KT_VISA_TRAMPOLINE(R, name, params, args) KT_TRAMPOLINE(gVisa, R, name, params, args)

KT_ENGINE_ENTRY_POINTS(KT_ENGINE_TRAMPOLINE)
KT_VISA_ENTRY_POINTS(KT_VISA_TRAMPOLINE)

extern "C" ViStatus _VI_FUNCC viPrintf(ViSession vi, ViConstString writeFmt, ...) {
  va_list params;
  va_start(params, writeFmt);
  const ViStatus status = viVPrintf(vi, writeFmt, params);
  va_end(params);
  return status;
}

extern "C" ViStatus _VI_FUNCC viScanf(ViSession vi, ViConstString readFmt, ...) {
  va_list params;
  va_start(params, readFmt);
  const ViStatus status = viVScanf(vi, readFmt, params);
  va_end(params);
  return status;
}
