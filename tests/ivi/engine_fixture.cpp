/*
 * Backs the engine tests with callbacks that reach no instrument and note what they saw in the
 * global gCalls. A test opens an EngineSession, hands its handle to registerTestDriver, then sets
 * or reads attributes through the engine, which calls back into the functions here. Afterwards it
 * looks at writesOf, readsOf or gCalls itself. Values that steer the callbacks, such as
 * writeResult or statusResult, must be set after registerTestDriver, because that call resets
 * gCalls for all sessions alike.
 */
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace kt::ivi_test {

Calls gCalls;

std::string hex(ViStatus status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

// A failed open is not asserted here but kept in status_, so a test can examine it.
EngineSession::EngineSession(const char* options, const char* prefix) {
  status_ = Ivi_SpecificDriverNew(prefix, options, &vi_);
}

EngineSession::~EngineSession() {
  // The handle is still 0 when no session was created, and then there is nothing to dispose of.
  if (vi_ != 0) Ivi_Dispose(vi_);
}

namespace {

// Maps an attribute ID to its index in the writes and reads arrays: kPlain gives 0, kRanged 1 and
// kFlag 13, the last of kCount = 14 places. The ID must lie in kPlain..kFlag, as no bounds are
// checked.
size_t slot(ViAttr id) {
  return id - kPlain;
}

IviRangeTableEntry kRangedEntries[] = {{0.0, 10.0, 0.0, "", 0}, IVI_RANGE_TABLE_LAST_ENTRY};
IviRangeTable kRangedRange = {IVI_VAL_RANGED, VI_TRUE, VI_TRUE, VI_NULL, kRangedEntries};

IviRangeTableEntry kDiscreteEntries[] = {{0.0, 0.0, 0.0, "ZERO", 10},
                                         {1.0, 0.0, 0.0, "ONE", 11},
                                         {2.0, 0.0, 0.0, "TWO", 12},
                                         IVI_RANGE_TABLE_LAST_ENTRY};
IviRangeTable kDiscreteRange = {IVI_VAL_DISCRETE, VI_TRUE, VI_TRUE, "MODE", kDiscreteEntries};

IviRangeTableEntry kCoercedEntries[] = {
    {0.0, 9.0, 5.0, "", 0}, {10.0, 20.0, 15.0, "", 0}, IVI_RANGE_TABLE_LAST_ENTRY};
IviRangeTable kCoercedRange = {IVI_VAL_COERCED, VI_TRUE, VI_TRUE, VI_NULL, kCoercedEntries};

// The call is counted before writeResult is returned, so a write made to fail still shows up in
// writesOf.
ViStatus _VI_FUNCH writeReal(ViSession, ViSession, ViConstString channel, ViAttr id, ViReal64 value) {
  ++gCalls.writes[slot(id)];
  gCalls.writtenValue = value;
  gCalls.writtenChannel = channel;
  return gCalls.writeResult;
}

// The value for kPrecise differs from 4.2 only in the eighth significant digit, so a comparison at
// precision 6 takes the two as equal.
ViStatus _VI_FUNCH readReal(ViSession, ViSession, ViConstString, ViAttr id, ViReal64* value) {
  ++gCalls.reads[slot(id)];
  *value = id == kPrecise ? 4.2000001 : 7.0;
  return VI_SUCCESS;
}

ViStatus _VI_FUNCH writeInt(ViSession, ViSession, ViConstString channel, ViAttr id, ViInt32 value) {
  ++gCalls.writes[slot(id)];
  gCalls.writtenValue = value;
  gCalls.writtenChannel = channel;
  return gCalls.writeResult;
}

// Unlike the other write callbacks this one leaves writtenChannel alone, so that field keeps the
// channel of an earlier write.
ViStatus _VI_FUNCH writeBoolean(ViSession, ViSession, ViConstString, ViAttr id, ViBoolean value) {
  ++gCalls.writes[slot(id)];
  gCalls.writtenValue = value;
  return gCalls.writeResult;
}

ViStatus _VI_FUNCH readText(ViSession vi, ViSession, ViConstString, ViAttr id, const ViConstString) {
  ++gCalls.reads[slot(id)];
  return Ivi_SetValInStringCallback(vi, id, gCalls.textToRead.c_str());
}

ViStatus _VI_FUNCH checkReal(ViSession, ViConstString, ViAttr, ViReal64 value) {
  ++gCalls.checks;
  gCalls.checkedValue = value;
  return value < 0.0 ? IVI_ERROR_INVALID_VALUE : VI_SUCCESS;
}

// std::round takes halves away from zero, so 2.5 becomes 3. With checkedValue and writtenValue
// recorded separately, a test can see which value each step received.
ViStatus _VI_FUNCH coerceReal(ViSession, ViConstString, ViAttr, ViReal64 value, ViReal64* coerced) {
  ++gCalls.coerces;
  *coerced = std::round(value);
  return VI_SUCCESS;
}

ViStatus _VI_FUNCH checkStatus(ViSession, ViSession) {
  ++gCalls.statusChecks;
  return gCalls.statusResult;
}

// ASSERT_EQ returns from this helper only: the test is marked as failed, but registerTestDriver
// goes on with its next line.
void ok(ViStatus status) {
  ASSERT_EQ(hex(status), hex(VI_SUCCESS));
}

void addReal(ViSession vi, ViAttr id, const char* name, IviAttrFlags flags, bool read,
             IviRangeTablePtr table = nullptr, ViInt32 precision = 0) {
  ok(Ivi_AddRepeatedAttributeViReal64(vi, "Channel", id, name, 0.0, flags, read ? readReal : nullptr,
                                      writeReal, table, precision));
}

}  // namespace

void registerTestDriver(ViSession vi) {
  // The reset comes first and also sets writeResult and statusResult to 0, which is VI_SUCCESS;
  // textToRead has to be filled after it.
  gCalls = Calls{};
  gCalls.textToRead = "from the instrument";
  // The channel names must exist before the repeated attributes below refer to "Channel".
  ok(Ivi_BuildRepCapTable(vi, "Channel", "CH1, CH2, CH3"));
  addReal(vi, kPlain, "TEST_PLAIN", 0, true);
  addReal(vi, kRanged, "TEST_RANGED", 0, false, &kRangedRange);
  ok(Ivi_AddRepeatedAttributeViInt32(vi, "Channel", kDiscrete, "TEST_DISCRETE", 0, 0, nullptr, writeInt,
                                     &kDiscreteRange));
  ok(Ivi_AddRepeatedAttributeViInt32(vi, "Channel", kCoercedTable, "TEST_COERCED", 0, 0, nullptr, writeInt,
                                     &kCoercedRange));
  addReal(vi, kNeverCached, "TEST_NEVER_CACHED", IVI_VAL_NEVER_CACHE, true);
  addReal(vi, kDependent, "TEST_DEPENDENT", 0, false);
  ok(Ivi_AddAttributeViReal64(vi, kSessionWide, "TEST_SESSION_WIDE", 0.0, 0, nullptr, writeReal, nullptr, 0));
  addReal(vi, kNoStatusCheck, "TEST_NO_STATUS_CHECK", IVI_VAL_DONT_CHECK_STATUS, false);
  addReal(vi, kHidden, "TEST_HIDDEN", IVI_VAL_ALWAYS_CACHE | IVI_VAL_HIDDEN, false);
  addReal(vi, kSimulated, "TEST_SIMULATED", IVI_VAL_USE_CALLBACKS_FOR_SIMULATION, true);
  ok(Ivi_AddAttributeViString(vi, kText, "TEST_TEXT", "Hello", 0, readText, nullptr));
  addReal(vi, kPrecise, "TEST_PRECISE", 0, true, nullptr, 6);
  addReal(vi, kChecked, "TEST_CHECKED", 0, false);
  ok(Ivi_SetAttrCheckCallbackViReal64(vi, kChecked, checkReal));
  ok(Ivi_SetAttrCoerceCallbackViReal64(vi, kChecked, coerceReal));
  ok(Ivi_AddRepeatedAttributeViBoolean(vi, "Channel", kFlag, "TEST_FLAG", VI_FALSE, 0, nullptr,
                                       writeBoolean));
  // Both attributes have to be registered before they can be linked.
  ok(Ivi_AddAttributeInvalidation(vi, kPlain, kDependent, VI_TRUE));
  ok(Ivi_SetAttributeViAddr(vi, "", IVI_ATTR_CHECK_STATUS_CALLBACK, 0,
                            reinterpret_cast<ViAddr>(checkStatus)));
}

int writesOf(ViAttr id) {
  return gCalls.writes[slot(id)];
}
int readsOf(ViAttr id) {
  return gCalls.reads[slot(id)];
}

}  // namespace kt::ivi_test
