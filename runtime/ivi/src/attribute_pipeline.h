// The attribute store: registration, the set, get and check pipelines, invalidation
// (attribute_pipeline.cpp), and what the C interface (attribute_api.cpp) hands its calls to.
#pragma once

#include "registry.h"
#include "session.h"

namespace ivi {

// Adds an attribute to the session (repCap -1: session-wide). Records its refusals.
ViStatus addAttribute(Session& session, int repCap, ViAttr id, const char* name, ViInt32 type,
                      IviAttrFlags flags, Attribute** added);

// Registers the engine's inherent attributes of a new session.
ViStatus addInherentAttributes(Session& session, const char* prefix);

// Engine-internal writes of session-wide values: no access rule, no callbacks, cache valid.
void storeBoolean(Session& session, ViAttr id, bool value);
void storeSession(Session& session, ViAttr id, ViSession value);
void storeText(Session& session, ViAttr id, const char* value);

// The name of an attribute type (IVI_VAL_INT32: "ViInt32"), "unknown" for none.
const char* typeName(ViInt32 type);

// Records the refusal in target's error record when target is given; returns status either way.
ViStatus refuse(Session* target, ViStatus status, const char* format, ...)
    __attribute__((format(printf, 3, 4), cold, noinline));

template <typename F>
AnyCallback anyCallback(F f) {
  return reinterpret_cast<AnyCallback>(f);
}

// The typed pipelines, for ViInt32, ViReal64, ViConstString (set and check), ViBoolean, ViSession and
// ViAddr (set and get). Each is a whole exported call: it finds the session, and no exception leaves it.
template <typename T>
ViStatus setAttribute(ViSession vi, ViConstString channel, ViAttr id, ViInt32 optionFlags, T value);
template <typename T>
ViStatus getAttribute(ViSession vi, ViConstString channel, ViAttr id, ViInt32 optionFlags, T* value);
template <typename T>
ViStatus checkAttribute(ViSession vi, ViConstString channel, ViAttr id, ViInt32 optionFlags, T value);
// A text by the IVI buffer rule.
ViStatus getTextAttribute(ViSession vi, ViConstString channel, ViAttr id, ViInt32 optionFlags,
                          ViInt32 bufSize, ViChar* value);

// Registers an attribute of type T with its default value, callbacks, range table and compare
// precision; repeated attributes name their repeated capability. Runs under the session lock.
template <typename T>
ViStatus addTyped(ViSession vi, ViConstString repCapName, bool repeated, ViAttr id, ViConstString name,
                  T defaultValue, IviAttrFlags flags, AnyCallback read, AnyCallback write,
                  const IviRangeTable* rangeTable, ViInt32 precision);

// The attribute and the instance a channel name selects, by the rules of a set or get; refusals are
// recorded in the session.
ViStatus selectInstance(Session& session, ViConstString channel, ViAttr id, Attribute** attribute,
                        Instance** instance);

// Runs body on a known attribute of session vi under its lock; refusals are recorded.
template <typename F>
ViStatus withAttribute(ViSession vi, ViAttr id, F&& body) {
  return withSession(vi, [&](Session& s) {
    Attribute* a = s.find(id);
    if (a == nullptr) return refuse(&s, IVI_ERROR_INVALID_ATTRIBUTE, "Attribute ID %u is not known.", id);
    return body(s, *a);
  });
}

}  // namespace ivi
