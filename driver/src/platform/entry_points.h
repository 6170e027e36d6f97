// The engine and VISA entry points the driver binds at run time, one row each: return type, name, parameter
// list, argument list. The trampolines, the binding tables and the names looked up with dlsym all come from
// these two lists, so a new entry point is one row here. The lists hold what the driver calls and nothing
// more: every row is a name the library must have, or the binding fails.
//
// viPrintf and viScanf are bound through viVPrintf and viVScanf (a variadic call cannot be forwarded).
#pragma once

#include "ivi.h"
#include "visa.h"

// clang-format off
#define KT_ENGINE_ENTRY_POINTS(X) \
  X(ViStatus, Ivi_GetInfoFromResourceName, (ViRsrc a1, ViString a2, ViChar a3[], ViChar a4[], ViBoolean* a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_SpecificDriverNew, (ViConstString a1, ViConstString a2, ViSession* a3), (a1, a2, a3)) \
  X(ViStatus, Ivi_Dispose, (ViSession a1), (a1)) \
  X(ViStatus, Ivi_ApplyDefaultSetup, (ViSession a1), (a1)) \
  X(ViStatus, Ivi_LockSession, (ViSession a1, ViBoolean* a2), (a1, a2)) \
  X(ViStatus, Ivi_UnlockSession, (ViSession a1, ViBoolean* a2), (a1, a2)) \
  X(ViSession, Ivi_IOSession, (ViSession a1), (a1)) \
  X(ViBoolean, Ivi_Simulating, (ViSession a1), (a1)) \
  X(ViBoolean, Ivi_QueryInstrStatus, (ViSession a1), (a1)) \
  X(ViBoolean, Ivi_NeedToCheckStatus, (ViSession a1), (a1)) \
  X(ViStatus, Ivi_SetNeedToCheckStatus, (ViSession a1, ViBoolean a2), (a1, a2)) \
  X(ViStatus, Ivi_BuildRepCapTable, (ViSession a1, ViConstString a2, ViConstString a3), (a1, a2, a3)) \
  X(ViStatus, Ivi_GetRepCapIndex, (ViSession a1, ViConstString a2, ViConstString a3, ViInt32* a4), (a1, a2, a3, a4)) \
  X(ViStatus, Ivi_GetNthRepCapName, (ViSession a1, ViConstString a2, ViInt32 a3, ViInt32 a4, ViChar a5[]), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_AddAttributeViInt32, (ViSession a1, ViAttr a2, ViConstString a3, ViInt32 a4, IviAttrFlags a5, ReadAttrViInt32_CallbackPtr a6, WriteAttrViInt32_CallbackPtr a7, IviRangeTablePtr a8), (a1, a2, a3, a4, a5, a6, a7, a8)) \
  X(ViStatus, Ivi_AddAttributeViReal64, (ViSession a1, ViAttr a2, ViConstString a3, ViReal64 a4, IviAttrFlags a5, ReadAttrViReal64_CallbackPtr a6, WriteAttrViReal64_CallbackPtr a7, IviRangeTablePtr a8, ViInt32 a9), (a1, a2, a3, a4, a5, a6, a7, a8, a9)) \
  X(ViStatus, Ivi_AddAttributeViString, (ViSession a1, ViAttr a2, ViConstString a3, ViConstString a4, IviAttrFlags a5, ReadAttrViString_CallbackPtr a6, WriteAttrViString_CallbackPtr a7), (a1, a2, a3, a4, a5, a6, a7)) \
  X(ViStatus, Ivi_AddAttributeViBoolean, (ViSession a1, ViAttr a2, ViConstString a3, ViBoolean a4, IviAttrFlags a5, ReadAttrViBoolean_CallbackPtr a6, WriteAttrViBoolean_CallbackPtr a7), (a1, a2, a3, a4, a5, a6, a7)) \
  X(ViStatus, Ivi_AddAttributeViAddr, (ViSession a1, ViAttr a2, ViConstString a3, ViAddr a4, IviAttrFlags a5, ReadAttrViAddr_CallbackPtr a6, WriteAttrViAddr_CallbackPtr a7), (a1, a2, a3, a4, a5, a6, a7)) \
  X(ViStatus, Ivi_AddRepeatedAttributeViInt32, (ViSession a1, ViConstString a2, ViAttr a3, ViConstString a4, ViInt32 a5, IviAttrFlags a6, ReadAttrViInt32_CallbackPtr a7, WriteAttrViInt32_CallbackPtr a8, IviRangeTablePtr a9), (a1, a2, a3, a4, a5, a6, a7, a8, a9)) \
  X(ViStatus, Ivi_AddRepeatedAttributeViReal64, (ViSession a1, ViConstString a2, ViAttr a3, ViConstString a4, ViReal64 a5, IviAttrFlags a6, ReadAttrViReal64_CallbackPtr a7, WriteAttrViReal64_CallbackPtr a8, IviRangeTablePtr a9, ViInt32 a10), (a1, a2, a3, a4, a5, a6, a7, a8, a9, a10)) \
  X(ViStatus, Ivi_AddRepeatedAttributeViString, (ViSession a1, ViConstString a2, ViAttr a3, ViConstString a4, ViConstString a5, IviAttrFlags a6, ReadAttrViString_CallbackPtr a7, WriteAttrViString_CallbackPtr a8), (a1, a2, a3, a4, a5, a6, a7, a8)) \
  X(ViStatus, Ivi_AddRepeatedAttributeViBoolean, (ViSession a1, ViConstString a2, ViAttr a3, ViConstString a4, ViBoolean a5, IviAttrFlags a6, ReadAttrViBoolean_CallbackPtr a7, WriteAttrViBoolean_CallbackPtr a8), (a1, a2, a3, a4, a5, a6, a7, a8)) \
  X(ViStatus, Ivi_SetAttrCheckCallbackViReal64, (ViSession a1, ViAttr a2, CheckAttrViReal64_CallbackPtr a3), (a1, a2, a3)) \
  X(ViStatus, Ivi_SetAttrCoerceCallbackViReal64, (ViSession a1, ViAttr a2, CoerceAttrViReal64_CallbackPtr a3), (a1, a2, a3)) \
  X(ViStatus, Ivi_SetAttrReadCallbackViString, (ViSession a1, ViAttr a2, ReadAttrViString_CallbackPtr a3), (a1, a2, a3)) \
  X(ViStatus, Ivi_AddAttributeInvalidation, (ViSession a1, ViAttr a2, ViAttr a3, ViBoolean a4), (a1, a2, a3, a4)) \
  X(ViStatus, Ivi_GetAttributeFlags, (ViSession a1, ViAttr a2, IviAttrFlags* a3), (a1, a2, a3)) \
  X(ViStatus, Ivi_SetAttributeFlags, (ViSession a1, ViAttr a2, IviAttrFlags a3), (a1, a2, a3)) \
  X(ViStatus, Ivi_GetAttributeName, (ViSession a1, ViAttr a2, ViInt32 a3, ViChar a4[]), (a1, a2, a3, a4)) \
  X(ViStatus, Ivi_SetAttributeViInt32, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViInt32 a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_SetAttributeViReal64, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViReal64 a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_SetAttributeViString, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViConstString a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_SetAttributeViBoolean, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViBoolean a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_SetAttributeViSession, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViSession a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_SetAttributeViAddr, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViAddr a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_GetAttributeViInt32, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViInt32* a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_GetAttributeViReal64, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViReal64* a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_GetAttributeViString, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViInt32 a5, ViChar a6[]), (a1, a2, a3, a4, a5, a6)) \
  X(ViStatus, Ivi_GetAttributeViBoolean, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViBoolean* a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_GetAttributeViSession, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViSession* a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_CheckAttributeViInt32, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViInt32 a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_CheckAttributeViReal64, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViReal64 a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_CheckAttributeViString, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViConstString a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_CheckAttributeViBoolean, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViBoolean a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_CheckAttributeViSession, (ViSession a1, ViConstString a2, ViAttr a3, ViInt32 a4, ViSession a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_SetValInStringCallback, (ViSession a1, ViAttr a2, ViConstString a3), (a1, a2, a3)) \
  X(ViStatus, Ivi_InvalidateAllAttributes, (ViSession a1), (a1)) \
  X(ViStatus, Ivi_GetAttrRangeTable, (ViSession a1, ViConstString a2, ViAttr a3, IviRangeTablePtr* a4), (a1, a2, a3, a4)) \
  X(ViStatus, Ivi_GetViInt32EntryFromValue, (ViInt32 a1, IviRangeTablePtr a2, ViInt32* a3, ViInt32* a4, ViInt32* a5, ViInt32* a6, ViString* a7, ViInt32* a8), (a1, a2, a3, a4, a5, a6, a7, a8)) \
  X(ViStatus, Ivi_GetViInt32EntryFromString, (ViConstString a1, IviRangeTablePtr a2, ViInt32* a3, ViInt32* a4, ViInt32* a5, ViInt32* a6, ViInt32* a7), (a1, a2, a3, a4, a5, a6, a7)) \
  X(ViStatus, Ivi_GetViInt32EntryFromCmdValue, (ViInt32 a1, IviRangeTablePtr a2, ViInt32* a3, ViInt32* a4, ViInt32* a5, ViInt32* a6, ViString* a7), (a1, a2, a3, a4, a5, a6, a7)) \
  X(ViStatus, Ivi_GetViReal64EntryFromIndex, (ViInt32 a1, IviRangeTablePtr a2, ViReal64* a3, ViReal64* a4, ViReal64* a5, ViString* a6, ViInt32* a7), (a1, a2, a3, a4, a5, a6, a7)) \
  X(ViStatus, Ivi_GetValueFromTable, (const IviStringValueEntry a1[], ViConstString a2, ViInt32* a3), (a1, a2, a3)) \
  X(ViStatus, Ivi_CheckNumericRange, (ViReal64 a1, ViReal64 a2, ViReal64 a3, ViStatus a4), (a1, a2, a3, a4)) \
  X(ViStatus, Ivi_CompareWithPrecision, (ViInt32 a1, ViReal64 a2, ViReal64 a3, ViInt32* a4), (a1, a2, a3, a4)) \
  X(ViStatus, Ivi_GetViReal64Type, (ViReal64 a1, ViInt32* a2), (a1, a2)) \
  X(ViStatus, Ivi_SetErrorInfo, (ViSession a1, ViBoolean a2, ViStatus a3, ViStatus a4, ViConstString a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, Ivi_GetErrorInfo, (ViSession a1, ViStatus* a2, ViStatus* a3, ViChar a4[]), (a1, a2, a3, a4)) \
  X(ViStatus, Ivi_ClearErrorInfo, (ViSession a1), (a1)) \
  X(ViStatus, Ivi_ParamPositionError, (ViInt32 a1), (a1)) \
  X(ViStatus, Ivi_GetSpecificDriverStatusDesc, (ViSession a1, ViStatus a2, ViChar a3[], const IviErrorMessageEntry a4[]), (a1, a2, a3, a4)) \
  X(ViStatus, Ivi_GetNextCoercionString, (ViSession a1, ViInt32 a2, ViChar a3[]), (a1, a2, a3)) \
  X(ViStatus, Ivi_GetNextInterchangeCheckString, (ViSession a1, ViInt32 a2, ViChar a3[]), (a1, a2, a3)) \
  X(ViStatus, Ivi_ResetInterchangeCheck, (ViSession a1), (a1)) \
  X(ViStatus, Ivi_ClearInterchangeWarnings, (ViSession a1), (a1)) \
  X(ViStatus, Ivi_viWrite, (ViSession a1, ViByte a2[], ViInt64 a3, ViInt64* a4), (a1, a2, a3, a4)) \
  X(ViStatus, Ivi_viRead, (ViSession a1, ViInt64 a2, ViByte a3[], ViInt64* a4), (a1, a2, a3, a4)) \
  X(ViStatus, Ivi_WriteInstrData, (ViSession a1, ViConstString a2), (a1, a2)) \
  X(ViStatus, Ivi_ReadInstrData, (ViSession a1, ViInt32 a2, ViChar a3[], ViInt32* a4), (a1, a2, a3, a4))

// A row's position is its index everywhere: trampolines.cpp expands this list into the enum, the
// name table and the trampolines, so viOpen is 0, viClose is 1, viVScanf is 14 and kVisaEntryCount
// comes out as 15. Reordering rows is harmless because all the expansions move together. The
// parentheses around the parameter and argument lists keep their commas inside one macro argument,
// and the trampoline pastes both lists as they stand, so a1, a2 and so on must agree between them.
// Each parameter list must also match the declaration in visa.h, since the trampoline defines that
// same extern "C" function.
#define KT_VISA_ENTRY_POINTS(X) \
  X(ViStatus, viOpen, (ViSession a1, ViConstRsrc a2, ViAccessMode a3, ViUInt32 a4, ViPSession a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, viClose, (ViObject a1), (a1)) \
  X(ViStatus, viSetAttribute, (ViObject a1, ViAttr a2, ViAttrState a3), (a1, a2, a3)) \
  X(ViStatus, viGetAttribute, (ViObject a1, ViAttr a2, void* a3), (a1, a2, a3)) \
  X(ViStatus, viFlush, (ViSession a1, ViUInt16 a2), (a1, a2)) \
  X(ViStatus, viEnableEvent, (ViSession a1, ViEventType a2, ViUInt16 a3, ViEventFilter a4), (a1, a2, a3, a4)) \
  X(ViStatus, viDisableEvent, (ViSession a1, ViEventType a2, ViUInt16 a3), (a1, a2, a3)) \
  X(ViStatus, viDiscardEvents, (ViSession a1, ViEventType a2, ViUInt16 a3), (a1, a2, a3)) \
  X(ViStatus, viWaitOnEvent, (ViSession a1, ViEventType a2, ViUInt32 a3, ViPEventType a4, ViPEvent a5), (a1, a2, a3, a4, a5)) \
  X(ViStatus, viRead, (ViSession a1, ViPBuf a2, ViUInt32 a3, ViPUInt32 a4), (a1, a2, a3, a4)) \
  X(ViStatus, viWrite, (ViSession a1, ViConstBuf a2, ViUInt32 a3, ViPUInt32 a4), (a1, a2, a3, a4)) \
  X(ViStatus, viReadSTB, (ViSession a1, ViPUInt16 a2), (a1, a2)) \
  X(ViStatus, viSetBuf, (ViSession a1, ViUInt16 a2, ViUInt32 a3), (a1, a2, a3)) \
  X(ViStatus, viVPrintf, (ViSession a1, ViConstString a2, ViVAList a3), (a1, a2, a3)) \
  X(ViStatus, viVScanf, (ViSession a1, ViConstString a2, ViVAList a3), (a1, a2, a3))
// clang-format on
