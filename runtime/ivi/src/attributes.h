// The attribute store: registration, the set and get pipelines, invalidation.
#pragma once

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

}  // namespace ivi
