// The fifteen generic attribute accessors (Get, Set and Check for each of the five value types). They
// hand the call to the engine as a direct user call, so the engine applies its user-access rules; the one
// thing they add is the channel selection in front of the per-channel instrument settings, whose
// callbacks send channel-less commands to whichever channel the instrument has selected.
#include "attributes/attribute_table.h"
#include "core/frame.h"
#include "ivi.h"
#include "mrvKT5810.h"

namespace kt5810::services {
namespace {

// Whether an ID is a per-channel setting whose callbacks need the caller's channel selected, as its row
// says; an ID the driver has no row for is not one.
bool isChannelSelected(ViAttr id) {
  const attributes::AttributeRow* row = attributes::findAttribute(id);
  return row != nullptr && attributes::isChannelSelected(*row);
}

// Runs one store operation. For a channel-selected ID the session stays locked from the channel selection
// to the end of the store operation, so that no other thread's selection falls in between. The accessors
// record no error of their own: such an ID without a channel name is refused at once, without touching the
// session, and the engine's refusal of a name the session does not have is returned as it is; the engine
// records the refusals of the store operation itself.
template <typename StoreOperation>
ViStatus access(ViSession vi, ViConstString channelName, ViAttr attributeId, StoreOperation store) {
  if (!isChannelSelected(attributeId)) return core::result(store());
  if (channelName == nullptr || channelName[0] == '\0') return MRVKT5810_ERROR_CHANNEL_NAME_REQUIRED;
  core::SessionLock lock(vi);
  ViStatus status = lock.status();
  ViInt32 channel = 0;
  if (status >= 0) status = Ivi_GetRepCapIndex(vi, "Channel", channelName, &channel);
  if (status >= 0) status = core::selectChannel(vi, channel);
  if (status >= 0) status = store();
  return core::result(status);
}

}  // namespace
}  // namespace kt5810::services

// One definition per accessor shape; Type names both the value type and the engine operation.
#define KT_DEFINE_GET_ACCESSOR(Type)                                                                 \
  extern "C" ViStatus _VI_FUNC mrvKT5810_GetAttribute##Type(ViSession vi, ViConstString channelName, \
                                                            ViAttr attributeId, Type* value) {       \
    return kt5810::services::access(vi, channelName, attributeId, [&] {                              \
      return Ivi_GetAttribute##Type(vi, channelName, attributeId, IVI_VAL_DIRECT_USER_CALL, value);  \
    });                                                                                              \
  }

#define KT_DEFINE_SET_CHECK_ACCESSORS(Type, ValueType)                                                 \
  extern "C" ViStatus _VI_FUNC mrvKT5810_SetAttribute##Type(ViSession vi, ViConstString channelName,   \
                                                            ViAttr attributeId, ValueType value) {     \
    return kt5810::services::access(vi, channelName, attributeId, [&] {                                \
      return Ivi_SetAttribute##Type(vi, channelName, attributeId, IVI_VAL_DIRECT_USER_CALL, value);    \
    });                                                                                                \
  }                                                                                                    \
  extern "C" ViStatus _VI_FUNC mrvKT5810_CheckAttribute##Type(ViSession vi, ViConstString channelName, \
                                                              ViAttr attributeId, ValueType value) {   \
    return kt5810::services::access(vi, channelName, attributeId, [&] {                                \
      return Ivi_CheckAttribute##Type(vi, channelName, attributeId, IVI_VAL_DIRECT_USER_CALL, value);  \
    });                                                                                                \
  }

KT_DEFINE_GET_ACCESSOR(ViInt32)
KT_DEFINE_GET_ACCESSOR(ViReal64)
KT_DEFINE_GET_ACCESSOR(ViBoolean)
KT_DEFINE_GET_ACCESSOR(ViSession)

// The string get takes a buffer size; whatever positive status the engine gives for a short buffer
// becomes 0 like every other warning.
extern "C" ViStatus _VI_FUNC mrvKT5810_GetAttributeViString(ViSession vi, ViConstString channelName,
                                                            ViAttr attributeId, ViInt32 bufSize,
                                                            ViChar value[]) {
  return kt5810::services::access(vi, channelName, attributeId, [&] {
    return Ivi_GetAttributeViString(vi, channelName, attributeId, IVI_VAL_DIRECT_USER_CALL, bufSize, value);
  });
}

KT_DEFINE_SET_CHECK_ACCESSORS(ViInt32, ViInt32)
KT_DEFINE_SET_CHECK_ACCESSORS(ViReal64, ViReal64)
KT_DEFINE_SET_CHECK_ACCESSORS(ViString, ViConstString)
KT_DEFINE_SET_CHECK_ACCESSORS(ViBoolean, ViBoolean)
KT_DEFINE_SET_CHECK_ACCESSORS(ViSession, ViSession)
