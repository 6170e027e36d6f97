/* IVI-C engine interface.
 *
 * Sessions, attributes with cache and range tables, repeated capabilities,
 * locking, simulation state, error records and pass-through I/O for
 * IVI-C specific drivers. Names and argument orders are the IVI-C ones; the
 * numeric values of the attribute flags and range-table types are this
 * engine's own. Every function returns a ViStatus (negative: error,
 * positive: warning) unless its comment says otherwise. */
#ifndef IVI_HEADER
#define IVI_HEADER

#include "visatype.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version of this engine ---------------------------------------- */
#define IVI_ENGINE_MAJOR_VERSION_VALUE 1
/* Kept as a plain integer literal, like the major number, so it can also be used in preprocessor
   tests such as #if. */
#define IVI_ENGINE_MINOR_VERSION_VALUE 0

/* ---- Status codes --------------------------------------------------- */
#define IVI_STATUS_CODE_BASE ((ViStatus)0x3FFA0000)
/* Warnings keep the top bit clear, so as signed 32-bit ViStatus values they are positive:
   0x3FFA0000 plus a small offset. A caller that tests status < 0 therefore lets them pass. */
#define IVI_WARN_BASE IVI_STATUS_CODE_BASE
/* _VI_ERROR is the sign bit, 0x80000000, so the sum is 0xBFFA0000, which is negative as a
   ViStatus. An error and a warning with the same offset differ in that one bit alone. */
#define IVI_ERROR_BASE ((ViStatus)(_VI_ERROR + IVI_STATUS_CODE_BASE))
/* Comes to 0xBFFA1000, the same number as IVI_SHARED_COMPONENT_ERROR_BASE below. Codes built on
   either base share one range, so their offsets must not overlap. */
#define IVI_CRASH_BASE ((ViStatus)(IVI_ERROR_BASE + 0x1000))
/* Warnings start at 0x3FFA4000 and errors at 0xBFFA4000 for specific drivers. A driver that adds
   its own codes as offsets from these two bases stays clear of the engine's codes, which sit near
   offset 0. */
#define IVI_SPECIFIC_WARN_BASE ((ViStatus)(IVI_WARN_BASE + 0x4000))
#define IVI_SPECIFIC_ERROR_BASE ((ViStatus)(IVI_ERROR_BASE + 0x4000))
/* The class ranges start at 0x3FFA2000 and 0xBFFA2000, which leaves 0x2000 codes before the
   specific driver ranges begin at offset 0x4000. */
#define IVI_CLASS_WARN_BASE ((ViStatus)(IVI_WARN_BASE + 0x2000))
#define IVI_CLASS_ERROR_BASE ((ViStatus)(IVI_ERROR_BASE + 0x2000))
#define IVI_SHARED_COMPONENT_WARN_BASE ((ViStatus)(IVI_WARN_BASE + 0x1000))
/* Offset 0x190 of this range is already taken: IVI_ERROR_INVALID_SESSION_HANDLE is built on
   IVI_CRASH_BASE, which has the same value. */
#define IVI_SHARED_COMPONENT_ERROR_BASE ((ViStatus)(IVI_ERROR_BASE + 0x1000))

/* With offset 0 this code equals IVI_ERROR_BASE itself. The offsets that follow have gaps, for
   example from 0x06 to 0x0B, so a new code needs a check against the whole list and not just the
   line before it. */
#define IVI_ERROR_CANNOT_RECOVER ((ViStatus)(IVI_ERROR_BASE + 0x00))
#define IVI_ERROR_INSTRUMENT_STATUS ((ViStatus)(IVI_ERROR_BASE + 0x01))
#define IVI_ERROR_CANNOT_OPEN_FILE ((ViStatus)(IVI_ERROR_BASE + 0x02))
#define IVI_ERROR_READING_FILE ((ViStatus)(IVI_ERROR_BASE + 0x03))
#define IVI_ERROR_WRITING_FILE ((ViStatus)(IVI_ERROR_BASE + 0x04))
#define IVI_ERROR_DRIVER_MODULE_NOT_FOUND ((ViStatus)(IVI_ERROR_BASE + 0x05))
#define IVI_ERROR_CANNOT_LOAD_DRIVER_MODULE ((ViStatus)(IVI_ERROR_BASE + 0x06))
#define IVI_ERROR_INVALID_PATHNAME ((ViStatus)(IVI_ERROR_BASE + 0x0B))
#define IVI_ERROR_INVALID_ATTRIBUTE ((ViStatus)(IVI_ERROR_BASE + 0x0C))
#define IVI_ERROR_IVI_ATTR_NOT_WRITABLE ((ViStatus)(IVI_ERROR_BASE + 0x0D))
#define IVI_ERROR_IVI_ATTR_NOT_READABLE ((ViStatus)(IVI_ERROR_BASE + 0x0E))
#define IVI_ERROR_INVALID_PARAMETER ((ViStatus)(IVI_ERROR_BASE + 0x0F))
/* Comes to 0xBFFA0010. Several functions below answer with it for different reasons: a negative
   bufSize, a range table without a matching entry, a text that is absent from a value/text table.
   The code alone does not tell which one it was. */
#define IVI_ERROR_INVALID_VALUE ((ViStatus)(IVI_ERROR_BASE + 0x10))
#define IVI_ERROR_FUNCTION_NOT_SUPPORTED ((ViStatus)(IVI_ERROR_BASE + 0x11))
#define IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED ((ViStatus)(IVI_ERROR_BASE + 0x12))
#define IVI_ERROR_VALUE_NOT_SUPPORTED ((ViStatus)(IVI_ERROR_BASE + 0x13))
#define IVI_ERROR_TYPES_DO_NOT_MATCH ((ViStatus)(IVI_ERROR_BASE + 0x15))
#define IVI_ERROR_NOT_INITIALIZED ((ViStatus)(IVI_ERROR_BASE + 0x1D))
/* Ivi_GetRepCapIndex returns this code without recording it, so a driver that passes it on has to
   make the error record itself. */
#define IVI_ERROR_UNKNOWN_CHANNEL_NAME ((ViStatus)(IVI_ERROR_BASE + 0x20))
#define IVI_ERROR_TOO_MANY_OPEN_FILES ((ViStatus)(IVI_ERROR_BASE + 0x23))
#define IVI_ERROR_CHANNEL_NAME_REQUIRED ((ViStatus)(IVI_ERROR_BASE + 0x44))
#define IVI_ERROR_MISSING_OPTION_NAME ((ViStatus)(IVI_ERROR_BASE + 0x49))
#define IVI_ERROR_MISSING_OPTION_VALUE ((ViStatus)(IVI_ERROR_BASE + 0x4A))
#define IVI_ERROR_BAD_OPTION_NAME ((ViStatus)(IVI_ERROR_BASE + 0x4B))
#define IVI_ERROR_BAD_OPTION_VALUE ((ViStatus)(IVI_ERROR_BASE + 0x4C))
#define IVI_ERROR_OUT_OF_MEMORY ((ViStatus)(IVI_ERROR_BASE + 0x56))
#define IVI_ERROR_OPERATION_PENDING ((ViStatus)(IVI_ERROR_BASE + 0x57))
#define IVI_ERROR_NULL_POINTER ((ViStatus)(IVI_ERROR_BASE + 0x58))
#define IVI_ERROR_UNEXPECTED_RESPONSE ((ViStatus)(IVI_ERROR_BASE + 0x59))
#define IVI_ERROR_FILE_NOT_FOUND ((ViStatus)(IVI_ERROR_BASE + 0x5B))
#define IVI_ERROR_INVALID_FILE_FORMAT ((ViStatus)(IVI_ERROR_BASE + 0x5C))
#define IVI_ERROR_STATUS_NOT_AVAILABLE ((ViStatus)(IVI_ERROR_BASE + 0x5D))
#define IVI_ERROR_ID_QUERY_FAILED ((ViStatus)(IVI_ERROR_BASE + 0x5E))
#define IVI_ERROR_RESET_FAILED ((ViStatus)(IVI_ERROR_BASE + 0x5F))
#define IVI_ERROR_RESOURCE_UNKNOWN ((ViStatus)(IVI_ERROR_BASE + 0x60))
#define IVI_ERROR_ALREADY_INITIALIZED ((ViStatus)(IVI_ERROR_BASE + 0x61))
#define IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE ((ViStatus)(IVI_ERROR_BASE + 0x62))
#define IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR ((ViStatus)(IVI_ERROR_BASE + 0x63))
#define IVI_ERROR_INVALID_RANGE_IN_SELECTOR ((ViStatus)(IVI_ERROR_BASE + 0x64))
#define IVI_ERROR_UNKOWN_NAME_IN_SELECTOR ((ViStatus)(IVI_ERROR_BASE + 0x65))
#define IVI_ERROR_BADLY_FORMED_SELECTOR ((ViStatus)(IVI_ERROR_BASE + 0x66))
#define IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER ((ViStatus)(IVI_ERROR_BASE + 0x67))
/* The one code in this list built on IVI_CRASH_BASE instead of IVI_ERROR_BASE: 0xBFFA1000 + 0x190
   gives 0xBFFA1190. */
#define IVI_ERROR_INVALID_SESSION_HANDLE ((ViStatus)(IVI_CRASH_BASE + 0x190))

/* These offsets start at 0x65 and overlap those of the errors above. This warning is 0x3FFA0065
   and IVI_ERROR_UNKOWN_NAME_IN_SELECTOR is 0xBFFA0065, so compare the full value, never just the
   low 16 bits. */
#define IVI_WARN_NSUP_ID_QUERY ((ViStatus)(IVI_WARN_BASE + 0x65))
#define IVI_WARN_NSUP_RESET ((ViStatus)(IVI_WARN_BASE + 0x66))
#define IVI_WARN_NSUP_SELF_TEST ((ViStatus)(IVI_WARN_BASE + 0x67))
#define IVI_WARN_NSUP_ERROR_QUERY ((ViStatus)(IVI_WARN_BASE + 0x68))
#define IVI_WARN_NSUP_REV_QUERY ((ViStatus)(IVI_WARN_BASE + 0x69))

/* Driver-standard codes (0xBFFC0000 + n: parameter n is invalid; the
 * 0x3FFC01xx warnings: an inherent function is not supported). */
#define VI_ERROR_PARAMETER1 ((ViStatus)0xBFFC0001)
/* The cast matters here: 0xBFFC0002 on its own is an unsigned literal, and status < 0 would not
   hold for it. As a ViStatus it is negative like the other errors. Ivi_ParamPositionError(2)
   yields this same value. */
#define VI_ERROR_PARAMETER2 ((ViStatus)0xBFFC0002)
#define VI_ERROR_PARAMETER3 ((ViStatus)0xBFFC0003)
#define VI_ERROR_PARAMETER4 ((ViStatus)0xBFFC0004)
#define VI_ERROR_PARAMETER5 ((ViStatus)0xBFFC0005)
#define VI_ERROR_PARAMETER6 ((ViStatus)0xBFFC0006)
#define VI_ERROR_PARAMETER7 ((ViStatus)0xBFFC0007)
#define VI_ERROR_PARAMETER8 ((ViStatus)0xBFFC0008)
/* The codes from here on are not parameter positions, although they share the base 0xBFFC0000. By
   the formula of Ivi_ParamPositionError, position 17 (0x11) would give this same number and
   position 18 that of VI_ERROR_INV_RESPONSE. */
#define VI_ERROR_FAIL_ID_QUERY ((ViStatus)0xBFFC0011)
#define VI_ERROR_INV_RESPONSE ((ViStatus)0xBFFC0012)
/* Not interchangeable with IVI_WARN_NSUP_ID_QUERY: this one is 0x3FFC0101, the other 0x3FFA0065.
   Code that looks for an unsupported inherent function has to compare with the family that the
   called function returns. */
#define VI_WARN_NSUP_ID_QUERY ((ViStatus)0x3FFC0101)
#define VI_WARN_NSUP_RESET ((ViStatus)0x3FFC0102)
#define VI_WARN_NSUP_SELF_TEST ((ViStatus)0x3FFC0103)
#define VI_WARN_NSUP_ERROR_QUERY ((ViStatus)0x3FFC0104)
#define VI_WARN_NSUP_REV_QUERY ((ViStatus)0x3FFC0105)

/* ---- Attribute IDs -------------------------------------------------- */
#define IVI_ATTR_BASE 1000000
/* Comes to 1050000. The public engine base on the next line has the same value, so an ID counted
   from one must not repeat an offset already used from the other. */
#define IVI_INHERENT_ATTR_BASE (IVI_ATTR_BASE + 50000)
#define IVI_ENGINE_PUBLIC_ATTR_BASE (IVI_ATTR_BASE + 50000)
/* Comes to 1150000, where a specific driver numbers the attributes it shows to its users. There is
   room for 50000 IDs before the private ones start at 1200000. */
#define IVI_SPECIFIC_PUBLIC_ATTR_BASE (IVI_ATTR_BASE + 150000)
/* A second name for the public base, not a range of its own. Offsets counted from either name land
   on the same attribute IDs. */
#define IVI_SPECIFIC_ATTR_BASE IVI_SPECIFIC_PUBLIC_ATTR_BASE
/* Comes to 1200000. Private IDs stay below the class base of 1250000 as long as their offset is
   under 50000. */
#define IVI_SPECIFIC_PRIVATE_ATTR_BASE (IVI_ATTR_BASE + 200000)
#define IVI_CLASS_ATTR_BASE (IVI_ATTR_BASE + 250000)

/* The inherent IDs run from 1050002 here to 1050603 for IVI_ATTR_CHECK_STATUS_CALLBACK. Their
   offsets have gaps, so looping over the numbers between the two would also meet IDs that have no
   name here. */
#define IVI_ATTR_RANGE_CHECK (IVI_INHERENT_ATTR_BASE + 2L)
#define IVI_ATTR_QUERY_INSTRUMENT_STATUS (IVI_INHERENT_ATTR_BASE + 3L)
#define IVI_ATTR_CACHE (IVI_INHERENT_ATTR_BASE + 4L)
#define IVI_ATTR_SIMULATE (IVI_INHERENT_ATTR_BASE + 5L)
#define IVI_ATTR_RECORD_COERCIONS (IVI_INHERENT_ATTR_BASE + 6L)
#define IVI_ATTR_DRIVER_SETUP (IVI_INHERENT_ATTR_BASE + 7L)
#define IVI_ATTR_INTERCHANGE_CHECK (IVI_INHERENT_ATTR_BASE + 21L)
#define IVI_ATTR_SPY (IVI_INHERENT_ATTR_BASE + 22L)
#define IVI_ATTR_USE_SPECIFIC_SIMULATION (IVI_INHERENT_ATTR_BASE + 23L)
/* This ID and the next two name the three parts of an error record, the same three that
   Ivi_SetErrorInfo takes and Ivi_GetErrorInfo hands back together. */
#define IVI_ATTR_PRIMARY_ERROR (IVI_INHERENT_ATTR_BASE + 101L)
#define IVI_ATTR_SECONDARY_ERROR (IVI_INHERENT_ATTR_BASE + 102L)
#define IVI_ATTR_ERROR_ELABORATION (IVI_INHERENT_ATTR_BASE + 103L)
#define IVI_ATTR_CHANNEL_COUNT (IVI_INHERENT_ATTR_BASE + 203L)
#define IVI_ATTR_CLASS_DRIVER_PREFIX (IVI_INHERENT_ATTR_BASE + 301L)
#define IVI_ATTR_SPECIFIC_DRIVER_PREFIX (IVI_INHERENT_ATTR_BASE + 302L)
#define IVI_ATTR_SPECIFIC_DRIVER_LOCATOR (IVI_INHERENT_ATTR_BASE + 303L)
#define IVI_ATTR_IO_RESOURCE_DESCRIPTOR (IVI_INHERENT_ATTR_BASE + 304L)
#define IVI_ATTR_LOGICAL_NAME (IVI_INHERENT_ATTR_BASE + 305L)
#define IVI_ATTR_VISA_RM_SESSION (IVI_INHERENT_ATTR_BASE + 321L)
#define IVI_ATTR_IO_SESSION (IVI_INHERENT_ATTR_BASE + 322L)
#define IVI_ATTR_IO_SESSION_TYPE (IVI_INHERENT_ATTR_BASE + 324L)
#define IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS (IVI_INHERENT_ATTR_BASE + 327L)
#define IVI_ATTR_GROUP_CAPABILITIES (IVI_INHERENT_ATTR_BASE + 401L)
#define IVI_ATTR_FUNCTION_CAPABILITIES (IVI_INHERENT_ATTR_BASE + 402L)
#define IVI_ATTR_ENGINE_MAJOR_VERSION (IVI_INHERENT_ATTR_BASE + 501L)
#define IVI_ATTR_ENGINE_MINOR_VERSION (IVI_INHERENT_ATTR_BASE + 502L)
#define IVI_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION (IVI_INHERENT_ATTR_BASE + 503L)
#define IVI_ATTR_SPECIFIC_DRIVER_MINOR_VERSION (IVI_INHERENT_ATTR_BASE + 504L)
#define IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION (IVI_INHERENT_ATTR_BASE + 510L)
#define IVI_ATTR_INSTRUMENT_MANUFACTURER (IVI_INHERENT_ATTR_BASE + 511L)
#define IVI_ATTR_INSTRUMENT_MODEL (IVI_INHERENT_ATTR_BASE + 512L)
#define IVI_ATTR_SPECIFIC_DRIVER_VENDOR (IVI_INHERENT_ATTR_BASE + 513L)
#define IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION (IVI_INHERENT_ATTR_BASE + 514L)
#define IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION (IVI_INHERENT_ATTR_BASE + 515L)
#define IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION (IVI_INHERENT_ATTR_BASE + 516L)
#define IVI_ATTR_SPECIFIC_DRIVER_REVISION (IVI_INHERENT_ATTR_BASE + 551L)
#define IVI_ATTR_ENGINE_REVISION (IVI_INHERENT_ATTR_BASE + 553L)
/* This ID and the next one each hold a function pointer with the parameters (vi, io). The two
   pointer types, declared further down, have the same signature, so the compiler does not notice
   when the callbacks are stored under each other's ID. */
#define IVI_ATTR_OPC_CALLBACK (IVI_INHERENT_ATTR_BASE + 602L)
#define IVI_ATTR_CHECK_STATUS_CALLBACK (IVI_INHERENT_ATTR_BASE + 603L)

/* ---- Attribute flags ------------------------------------------------ */
#define IVI_VAL_NOT_SUPPORTED (1L << 0)
/* Each flag is one bit of an IviAttrFlags word and flags are combined with |. Bits 7, 12 and 13
   have no name in this list, so the values jump from 64 to 256 and from 2048 to 16384. */
#define IVI_VAL_NOT_READABLE (1L << 1)
#define IVI_VAL_NOT_WRITABLE (1L << 2)
/* The two USER flags are separate bits from IVI_VAL_NOT_READABLE and IVI_VAL_NOT_WRITABLE. They
   concern access by the driver's user, so an attribute can be closed to the user while the driver
   itself still works with it. */
#define IVI_VAL_NOT_USER_READABLE (1L << 3)
#define IVI_VAL_NOT_USER_WRITABLE (1L << 4)
/* Bits 5 and 6 name opposite wishes but are independent bits. The type does not stop a
   registration from setting both, so whoever combines flags has to choose one. */
#define IVI_VAL_NEVER_CACHE (1L << 5)
#define IVI_VAL_ALWAYS_CACHE (1L << 6)
#define IVI_VAL_MULTI_CHANNEL (1L << 8)
#define IVI_VAL_COERCEABLE_ONLY_BY_INSTR (1L << 9)
#define IVI_VAL_WAIT_FOR_OPC_BEFORE_READS (1L << 10)
#define IVI_VAL_WAIT_FOR_OPC_AFTER_WRITES (1L << 11)
#define IVI_VAL_USE_CALLBACKS_FOR_SIMULATION (1L << 14)
#define IVI_VAL_DONT_CHECK_STATUS (1L << 15)
/* Two bits, 8 | 16 = 24. A test for a fully hidden attribute has to be (flags & IVI_VAL_HIDDEN) ==
   IVI_VAL_HIDDEN, because a plain non-zero test is also true when just one of the two is set. */
#define IVI_VAL_HIDDEN (IVI_VAL_NOT_USER_READABLE | IVI_VAL_NOT_USER_WRITABLE)

/* Signed 32 bits wide. The highest named flag is bit 15 (32768), so every combination of the flags
   above fits and stays positive. */
typedef ViInt32 IviAttrFlags;

/* ---- Option flags of the attribute access functions ------------------ */
#define IVI_VAL_DIRECT_USER_CALL (1L << 0)
/* Option flags and attribute flags are two numberings that reuse the same bits: this value, 2, is
   also IVI_VAL_NOT_READABLE. Both travel as ViInt32, so the compiler accepts a mix-up without a
   warning. */
#define IVI_VAL_SET_CACHE_ONLY (1L << 1)
/* Has the value 4 and can be combined with the two flags above by |, since each of the three
   occupies its own bit. */
#define IVI_VAL_DONT_MARK_AS_SET_BY_USER (1L << 2)

/* ---- Attribute value types (Ivi_GetAttributeType) -------------------- */
#define IVI_VAL_INT32 1L
/* The type values are plain numbers, not bits: IVI_VAL_STRING is 5, which is also 1 | 4. Compare
   them with == or a switch, never with &. */
#define IVI_VAL_REAL64 4L
#define IVI_VAL_STRING 5L
#define IVI_VAL_ADDR 10L
/* Sessions have a type value of their own although a ViSession is a 32-bit integer handle. Code
   that chooses an accessor by type must therefore not treat them as IVI_VAL_INT32. */
#define IVI_VAL_SESSION 11L
#define IVI_VAL_BOOLEAN 13L
#define IVI_VAL_INT64 14L

/* ---- Real value classification (Ivi_GetViReal64Type) ----------------- */
#define IVI_VAL_TYPE_NORMAL 0L
/* NaN needs a class of its own because it compares unequal to every number, itself included. Tests
   such as value < min and value > max are both false for it, so range comparisons alone would not
   notice it. */
#define IVI_VAL_TYPE_NAN 1L
/* The two infinities are told apart by sign, since they do take part in comparisons: one lies
   above every finite limit, the other below. */
#define IVI_VAL_TYPE_PINF 2L
#define IVI_VAL_TYPE_NINF 3L

/* ---- Range tables ----------------------------------------------------- */
#define IVI_VAL_DISCRETE 0
/* For a ranged table an entry describes the span from discreteOrMinValue to maxValue, where a
   discrete table uses discreteOrMinValue as the single permitted value. */
#define IVI_VAL_RANGED 1
/* A coerced table adds a replacement to each span. An entry with minimum 0.0, maximum 1.0 and
   coercedValue 1.0 stands for: a request of 0.3 becomes 1.0. */
#define IVI_VAL_COERCED 2

/* A table ends at the first entry whose cmdString is VI_NULL; entries
 * without a command text use "" instead. */
#define IVI_RANGE_TABLE_END_STRING VI_NULL
/* What closes the table is the VI_NULL in the fourth place; the zeros are filler. An entry of
   zeros with "" as its text is an ordinary entry. Being a brace list, the macro works as an
   initializer inside an array, not on the right of an assignment. */
#define IVI_RANGE_TABLE_LAST_ENTRY \
  { 0.0, 0.0, 0.0, VI_NULL, 0 }

/* One row of a range table. Rows are written as positional brace lists, as
   IVI_RANGE_TABLE_LAST_ENTRY is, so changing the order of the fields would silently change the
   meaning of existing tables. */
typedef struct {
  /* The numbers are ViReal64 even in tables for ViInt32 attributes. A double holds every 32-bit
     integer exactly, so the ViInt32 lookup functions lose nothing when whole numbers are stored
     here. */
  ViReal64 discreteOrMinValue;
  ViReal64 maxValue;
  /* Has a meaning in tables of type IVI_VAL_COERCED; rows of the other types still need a filler
     such as 0.0 because the initializers are positional. */
  ViReal64 coercedValue;
  /* Serves two purposes: the command text that belongs to the row, and the end mark when it is
     VI_NULL. A row without text must use "", otherwise it cuts the table short and the rows after
     it are lost. */
  ViConstString cmdString;
  /* A number to go with the row, for instruments that are addressed by register values or codes
     instead of text. Ivi_GetViInt32EntryFromCmdValue searches by it. */
  ViInt32 cmdValue;
} IviRangeTableEntry;

/* Describes how to read the rows and points to them. The struct holds neither the rows nor their
   count, so copying it copies just the pointer, and the row array must live as long as any table
   that refers to it. */
typedef struct {
  /* One of IVI_VAL_DISCRETE, IVI_VAL_RANGED or IVI_VAL_COERCED. It applies to the whole table, so
     single rows cannot be of different kinds. */
  ViInt32 type;
  /* Says whether the table has a meaningful minimum, and hasMax does the same for the maximum.
     They are needed beside the rows because a row's numbers cannot express that a limit is absent. */
  ViBoolean hasMin;
  ViBoolean hasMax;
  ViConstString customInfo;
  /* Points to the first row of an array that must end with IVI_RANGE_TABLE_LAST_ENTRY. Without the
     end row a search would run past the array, as no length is stored. */
  const IviRangeTableEntry* rangeValues;
} IviRangeTable;

/* Points to a table that is not const. A table declared const needs a cast before it can be passed
   to the functions below, while the rows behind rangeValues may be const without one. */
typedef IviRangeTable* IviRangeTablePtr;

/* A value/text table, closed by an entry whose string is VI_NULL. */
typedef struct {
  /* Plays no part in ending the table, so 0 and negative numbers are usable values. */
  ViInt32 value;
  ViConstString string;
} IviStringValueEntry;

/* An array type without a size: a variable of this type gets its length from its initializer, and
   as a function parameter it becomes a plain pointer. The receiver cannot know the length, which
   is why the closing entry is required. */
typedef IviStringValueEntry IviStringValueTable[];

/* Driver status descriptions for Ivi_GetSpecificDriverStatusDesc: closed
 * by an entry whose description is VI_NULL. */
typedef struct {
  /* The status code to look up. The closing entry is recognized by its description, so a row for
     code 0 (VI_SUCCESS) does not end the table. */
  ViStatus value;
  ViConstString description;
} IviErrorMessageEntry;

/* Same shape as IviStringValueTable but keyed by ViStatus. Ivi_GetSpecificDriverStatusDesc
   searches such a table before the other texts, so a driver can give its own wording for a code. */
typedef IviErrorMessageEntry IviStringValueErrorTable[];

/* ---- Callbacks -------------------------------------------------------- */
typedef ViStatus(_VI_FUNCH* ReadAttrViInt32_CallbackPtr)(ViSession vi, ViSession io, ViConstString repCapName,
                                                         ViAttr attributeId, ViInt32* value);
/* A write callback gets the value itself and both sessions: vi for calls back into the engine, io
   for the instrument. A driver function must be declared with _VI_FUNCH too, so that its calling
   convention matches this pointer. */
typedef ViStatus(_VI_FUNCH* WriteAttrViInt32_CallbackPtr)(ViSession vi, ViSession io,
                                                          ViConstString repCapName, ViAttr attributeId,
                                                          ViInt32 value);
/* Check callbacks have no io parameter, unlike read and write callbacks. They judge the value and
   give their verdict through the returned status; the value comes by copy, so they cannot alter
   it. */
typedef ViStatus(_VI_FUNCH* CheckAttrViInt32_CallbackPtr)(ViSession vi, ViConstString repCapName,
                                                          ViAttr attributeId, ViInt32 value);
/* Coercion leaves value untouched and reports through coercedValue. The callback has to fill that
   output even when the value needs no change, since it is the one place where the result is
   delivered. */
typedef ViStatus(_VI_FUNCH* CoerceAttrViInt32_CallbackPtr)(ViSession vi, ViConstString repCapName,
                                                           ViAttr attributeId, ViInt32 value,
                                                           ViInt32* coercedValue);

typedef ViStatus(_VI_FUNCH* ReadAttrViReal64_CallbackPtr)(ViSession vi, ViSession io,
                                                          ViConstString repCapName, ViAttr attributeId,
                                                          ViReal64* value);
/* The name in repCapName tells which instance is being written, so one callback can serve every
   channel of a repeated attribute, and attributeId lets it serve several attributes. */
typedef ViStatus(_VI_FUNCH* WriteAttrViReal64_CallbackPtr)(ViSession vi, ViSession io,
                                                           ViConstString repCapName, ViAttr attributeId,
                                                           ViReal64 value);
/* Comparisons with NaN are false, so a check written as value < min || value > max accepts it.
   Ivi_GetViReal64Type tells NaN and the infinities apart from ordinary numbers. */
typedef ViStatus(_VI_FUNCH* CheckAttrViReal64_CallbackPtr)(ViSession vi, ViConstString repCapName,
                                                           ViAttr attributeId, ViReal64 value);
typedef ViStatus(_VI_FUNCH* CoerceAttrViReal64_CallbackPtr)(ViSession vi, ViConstString repCapName,
                                                            ViAttr attributeId, ViReal64 value,
                                                            ViReal64* coercedValue);

typedef ViStatus(_VI_FUNCH* ReadAttrViBoolean_CallbackPtr)(ViSession vi, ViSession io,
                                                           ViConstString repCapName, ViAttr attributeId,
                                                           ViBoolean* value);
/* ViBoolean is a 16-bit type, so the Boolean callbacks are not compatible with the ViInt32 ones,
   and their outputs must point to a ViBoolean, not to an int. */
typedef ViStatus(_VI_FUNCH* WriteAttrViBoolean_CallbackPtr)(ViSession vi, ViSession io,
                                                            ViConstString repCapName, ViAttr attributeId,
                                                            ViBoolean value);
typedef ViStatus(_VI_FUNCH* CheckAttrViBoolean_CallbackPtr)(ViSession vi, ViConstString repCapName,
                                                            ViAttr attributeId, ViBoolean value);
typedef ViStatus(_VI_FUNCH* CoerceAttrViBoolean_CallbackPtr)(ViSession vi, ViConstString repCapName,
                                                             ViAttr attributeId, ViBoolean value,
                                                             ViBoolean* coercedValue);

/* A string read callback hands its result to the engine with
 * Ivi_SetValInStringCallback; cacheValue is the cached text (may be "").
 * A string coerce callback does the same with the coerced text. */
typedef ViStatus(_VI_FUNCH* ReadAttrViString_CallbackPtr)(ViSession vi, ViSession io,
                                                          ViConstString repCapName, ViAttr attributeId,
                                                          const ViConstString cacheValue);
/* Writing a string is like writing a number: the text comes in as an argument. The detour through
   Ivi_SetValInStringCallback concerns reading and coercing, where text has to go back to the
   engine. */
typedef ViStatus(_VI_FUNCH* WriteAttrViString_CallbackPtr)(ViSession vi, ViSession io,
                                                           ViConstString repCapName, ViAttr attributeId,
                                                           ViConstString value);
typedef ViStatus(_VI_FUNCH* CheckAttrViString_CallbackPtr)(ViSession vi, ViConstString repCapName,
                                                           ViAttr attributeId, ViConstString value);
/* Has no output parameter, in contrast to the numeric coerce callbacks: a text of unknown length
   would need a buffer and a size. The return value carries the status alone. */
typedef ViStatus(_VI_FUNCH* CoerceAttrViString_CallbackPtr)(ViSession vi, ViConstString repCapName,
                                                            ViAttr attributeId, ViConstString value);

typedef ViStatus(_VI_FUNCH* ReadAttrViSession_CallbackPtr)(ViSession vi, ViSession io,
                                                           ViConstString repCapName, ViAttr attributeId,
                                                           ViSession* value);
/* A ViSession is a handle passed by value. Storing one in an attribute does not by itself say who
   closes it, so the driver has to settle that. */
typedef ViStatus(_VI_FUNCH* WriteAttrViSession_CallbackPtr)(ViSession vi, ViSession io,
                                                            ViConstString repCapName, ViAttr attributeId,
                                                            ViSession value);

typedef ViStatus(_VI_FUNCH* ReadAttrViAddr_CallbackPtr)(ViSession vi, ViSession io, ViConstString repCapName,
                                                        ViAttr attributeId, ViAddr* value);
/* ViAddr is an untyped pointer, so neither side can check what it points to. Writer and reader of
   the attribute have to agree on the type. */
typedef ViStatus(_VI_FUNCH* WriteAttrViAddr_CallbackPtr)(ViSession vi, ViSession io, ViConstString repCapName,
                                                         ViAttr attributeId, ViAddr value);

/* Stored in IVI_ATTR_CHECK_STATUS_CALLBACK and IVI_ATTR_OPC_CALLBACK. */
typedef ViStatus(_VI_FUNCH* IviCheckStatusCallbackPtr)(ViSession vi, ViSession io);
/* Identical in signature to IviCheckStatusCallbackPtr. There is no attribute ID among the
   parameters: the callback acts for the session as a whole, not for the attribute being accessed. */
typedef ViStatus(_VI_FUNCH* IviOPCCallbackPtr)(ViSession vi, ViSession io);

/* ---- Sessions ---------------------------------------------------------- */
/* Resolves a logical name of the configuration store. newResourceName and
 * newOptionString are caller areas of at least 256 bytes; results that do
 * not fit are refused, never cut. The Ivi_SpecificDriverNew that follows on
 * the same thread with newOptionString takes over the logical name, its
 * resource descriptor and its default setup. */
ViStatus _VI_FUNC Ivi_GetInfoFromResourceName(ViRsrc resourceName, ViString optionString,
                                              ViChar newResourceName[], ViChar newOptionString[],
                                              ViBoolean* isLogicalName);
/* Delivers through newVi the handle that the other functions take as vi, so it comes before
   registration and access. When a logical name is involved, Ivi_GetInfoFromResourceName has to run
   first on the same thread, and its newOptionString is what belongs in optionString. */
ViStatus _VI_FUNC Ivi_SpecificDriverNew(ViConstString specificPrefix, ViConstString optionString,
                                        ViSession* newVi);
/* The counterpart of Ivi_SpecificDriverNew. A driver whose initialization fails after the session
   was created has to call it as well, or the session stays behind. */
ViStatus _VI_FUNC Ivi_Dispose(ViSession vi);
/* Concerns the default setup that the session took over from its logical name, so it belongs after
   Ivi_SpecificDriverNew and after the attributes that the setup refers to have been registered. */
ViStatus _VI_FUNC Ivi_ApplyDefaultSetup(ViSession vi);
/* In IVI-C callerHasLock is input and output: a function starts a local variable at VI_FALSE and
   gives the same variable to each lock and unlock call. That lets it unlock on a common exit path
   without counting whether it took the lock. */
ViStatus _VI_FUNC Ivi_LockSession(ViSession vi, ViBoolean* callerHasLock);
/* Takes the same variable as the matching Ivi_LockSession. A fresh variable here would lose the
   record of whether this caller holds the lock. */
ViStatus _VI_FUNC Ivi_UnlockSession(ViSession vi, ViBoolean* callerHasLock);

/* Queries that return the value itself: 0 for an unknown session. */
ViSession _VI_FUNC Ivi_IOSession(ViSession vi);
/* The answer for an unknown session, 0, is also VI_FALSE. A bad handle thus looks like a session
   that is not simulating, so this call cannot serve as a test of the handle. */
ViBoolean _VI_FUNC Ivi_Simulating(ViSession vi);
ViBoolean _VI_FUNC Ivi_RangeChecking(ViSession vi);
ViBoolean _VI_FUNC Ivi_QueryInstrStatus(ViSession vi);
/* A driver asks this before it queries the instrument's status, so that the query can be left out
   when nothing has happened that would call for it. Ivi_SetNeedToCheckStatus changes the mark. */
ViBoolean _VI_FUNC Ivi_NeedToCheckStatus(ViSession vi);
/* Returns a status, unlike the queries above it: here a negative result means failure, while in
   that group the returned number is the answer. */
ViStatus _VI_FUNC Ivi_SetNeedToCheckStatus(ViSession vi, ViBoolean needToCheckStatus);

/* ---- Repeated capabilities --------------------------------------------- */
/* identifierList: comma-separated names, blanks around them ignored. */
ViStatus _VI_FUNC Ivi_BuildRepCapTable(ViSession vi, ViConstString repCapName, ViConstString identifierList);
/* index is one-based. Names match exactly; an unknown one gives
 * IVI_ERROR_UNKNOWN_CHANNEL_NAME and is not recorded (the driver records it
 * with its argument position). */
ViStatus _VI_FUNC Ivi_GetRepCapIndex(ViSession vi, ViConstString repCapName, ViConstString repCapIdentifier,
                                     ViInt32* index);
/* The reverse of Ivi_GetRepCapIndex. With the list "CH1, CH2" that function gives 2 for "CH2", not
   1, because these indexes start at one, unlike the zero-based rows of a range table. */
ViStatus _VI_FUNC Ivi_GetNthRepCapName(ViSession vi, ViConstString repCapName, ViInt32 index,
                                       ViInt32 bufferSize, ViChar name[]);

/* ---- Registration ------------------------------------------------------ */
ViStatus _VI_FUNC Ivi_AddAttributeViInt32(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                          ViInt32 defaultValue, IviAttrFlags flags,
                                          ReadAttrViInt32_CallbackPtr readCallback,
                                          WriteAttrViInt32_CallbackPtr writeCallback,
                                          IviRangeTablePtr rangeTable);
/* Takes one argument more than the ViInt32 form: comparePrecision, a number of significant digits.
   Reals that went through an instrument's text format seldom come back bit for bit, so an exact
   comparison would see changes that are none. */
ViStatus _VI_FUNC Ivi_AddAttributeViReal64(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                           ViReal64 defaultValue, IviAttrFlags flags,
                                           ReadAttrViReal64_CallbackPtr readCallback,
                                           WriteAttrViReal64_CallbackPtr writeCallback,
                                           IviRangeTablePtr rangeTable, ViInt32 comparePrecision);
/* Strings have no rangeTable argument, since range table rows describe numbers. */
ViStatus _VI_FUNC Ivi_AddAttributeViString(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                           ViConstString defaultValue, IviAttrFlags flags,
                                           ReadAttrViString_CallbackPtr readCallback,
                                           WriteAttrViString_CallbackPtr writeCallback);
ViStatus _VI_FUNC Ivi_AddAttributeViBoolean(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                            ViBoolean defaultValue, IviAttrFlags flags,
                                            ReadAttrViBoolean_CallbackPtr readCallback,
                                            WriteAttrViBoolean_CallbackPtr writeCallback);
ViStatus _VI_FUNC Ivi_AddAttributeViSession(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                            ViSession defaultValue, IviAttrFlags flags,
                                            ReadAttrViSession_CallbackPtr readCallback,
                                            WriteAttrViSession_CallbackPtr writeCallback);
ViStatus _VI_FUNC Ivi_AddAttributeViAddr(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                         ViAddr defaultValue, IviAttrFlags flags,
                                         ReadAttrViAddr_CallbackPtr readCallback,
                                         WriteAttrViAddr_CallbackPtr writeCallback);

/* repCapName is the name of the capability, not of one instance. The instance names come from
   Ivi_BuildRepCapTable, and a later access picks one of them through channelName. */
ViStatus _VI_FUNC Ivi_AddRepeatedAttributeViInt32(ViSession vi, ViConstString repCapName, ViAttr attributeId,
                                                  ViConstString attributeName, ViInt32 defaultValue,
                                                  IviAttrFlags flags,
                                                  ReadAttrViInt32_CallbackPtr readCallback,
                                                  WriteAttrViInt32_CallbackPtr writeCallback,
                                                  IviRangeTablePtr rangeTable);
/* Here repCapName comes before attributeId, while comparePrecision stays last as in the form for
   session-wide attributes. */
ViStatus _VI_FUNC Ivi_AddRepeatedAttributeViReal64(ViSession vi, ViConstString repCapName, ViAttr attributeId,
                                                   ViConstString attributeName, ViReal64 defaultValue,
                                                   IviAttrFlags flags,
                                                   ReadAttrViReal64_CallbackPtr readCallback,
                                                   WriteAttrViReal64_CallbackPtr writeCallback,
                                                   IviRangeTablePtr rangeTable, ViInt32 comparePrecision);
ViStatus _VI_FUNC Ivi_AddRepeatedAttributeViString(ViSession vi, ViConstString repCapName, ViAttr attributeId,
                                                   ViConstString attributeName, ViConstString defaultValue,
                                                   IviAttrFlags flags,
                                                   ReadAttrViString_CallbackPtr readCallback,
                                                   WriteAttrViString_CallbackPtr writeCallback);
ViStatus _VI_FUNC Ivi_AddRepeatedAttributeViBoolean(ViSession vi, ViConstString repCapName,
                                                    ViAttr attributeId, ViConstString attributeName,
                                                    ViBoolean defaultValue, IviAttrFlags flags,
                                                    ReadAttrViBoolean_CallbackPtr readCallback,
                                                    WriteAttrViBoolean_CallbackPtr writeCallback);

ViStatus _VI_FUNC Ivi_SetAttrReadCallbackViInt32(ViSession vi, ViAttr attributeId,
                                                 ReadAttrViInt32_CallbackPtr readCallback);
ViStatus _VI_FUNC Ivi_SetAttrWriteCallbackViInt32(ViSession vi, ViAttr attributeId,
                                                  WriteAttrViInt32_CallbackPtr writeCallback);
/* Check and coerce callbacks are not among the arguments of the registration functions, so they
   are installed with these setters, once the attribute has been registered. */
ViStatus _VI_FUNC Ivi_SetAttrCheckCallbackViInt32(ViSession vi, ViAttr attributeId,
                                                  CheckAttrViInt32_CallbackPtr checkCallback);
ViStatus _VI_FUNC Ivi_SetAttrCoerceCallbackViInt32(ViSession vi, ViAttr attributeId,
                                                   CoerceAttrViInt32_CallbackPtr coerceCallback);
ViStatus _VI_FUNC Ivi_SetAttrReadCallbackViReal64(ViSession vi, ViAttr attributeId,
                                                  ReadAttrViReal64_CallbackPtr readCallback);
ViStatus _VI_FUNC Ivi_SetAttrWriteCallbackViReal64(ViSession vi, ViAttr attributeId,
                                                   WriteAttrViReal64_CallbackPtr writeCallback);
ViStatus _VI_FUNC Ivi_SetAttrCheckCallbackViReal64(ViSession vi, ViAttr attributeId,
                                                   CheckAttrViReal64_CallbackPtr checkCallback);
ViStatus _VI_FUNC Ivi_SetAttrCoerceCallbackViReal64(ViSession vi, ViAttr attributeId,
                                                    CoerceAttrViReal64_CallbackPtr coerceCallback);
ViStatus _VI_FUNC Ivi_SetAttrReadCallbackViString(ViSession vi, ViAttr attributeId,
                                                  ReadAttrViString_CallbackPtr readCallback);
ViStatus _VI_FUNC Ivi_SetAttrWriteCallbackViString(ViSession vi, ViAttr attributeId,
                                                   WriteAttrViString_CallbackPtr writeCallback);
ViStatus _VI_FUNC Ivi_SetAttrReadCallbackViBoolean(ViSession vi, ViAttr attributeId,
                                                   ReadAttrViBoolean_CallbackPtr readCallback);
ViStatus _VI_FUNC Ivi_SetAttrWriteCallbackViBoolean(ViSession vi, ViAttr attributeId,
                                                    WriteAttrViBoolean_CallbackPtr writeCallback);
/* The table goes in as a pointer, so a driver should give it a lifetime that covers the session,
   for example as a static object, and not build it on the stack. */
ViStatus _VI_FUNC Ivi_SetAttrRangeTable(ViSession vi, ViAttr attributeId, IviRangeTablePtr rangeTable);
/* Sets the same quantity as the last argument of Ivi_AddAttributeViReal64, for a driver that
   learns the instrument's resolution after registration. */
ViStatus _VI_FUNC Ivi_SetAttrComparePrecision(ViSession vi, ViAttr attributeId, ViInt32 comparePrecision);

/* invalidateAttr is invalidated whenever attr is set; with
 * onlyThisChannel, only the instance of the same channel. */
ViStatus _VI_FUNC Ivi_AddAttributeInvalidation(ViSession vi, ViAttr attr, ViAttr invalidateAttr,
                                               ViBoolean onlyThisChannel);
ViStatus _VI_FUNC Ivi_GetAttributeFlags(ViSession vi, ViAttr attributeId, IviAttrFlags* flags);
/* Takes a full flag word, not bits to add. To change one flag, read the word with
   Ivi_GetAttributeFlags, alter the bit and pass the result back, or the other flags are lost. */
ViStatus _VI_FUNC Ivi_SetAttributeFlags(ViSession vi, ViAttr attributeId, IviAttrFlags flags);
/* Gives one of the IVI_VAL_INT32 to IVI_VAL_INT64 numbers, from which generic code can choose the
   matching typed get or set function. */
ViStatus _VI_FUNC Ivi_GetAttributeType(ViSession vi, ViAttr attributeId, ViInt32* type);
ViStatus _VI_FUNC Ivi_GetAttributeName(ViSession vi, ViAttr attributeId, ViInt32 bufferSize, ViChar name[]);

/* ---- Access ---------------------------------------------------------- */
/* channelName: a name of the attribute's repeated capability, or VI_NULL
 * or "" for a session-wide attribute. optionFlags: 0, IVI_VAL_DIRECT_USER_CALL,
 * IVI_VAL_SET_CACHE_ONLY.
 * A refusal of a call without IVI_VAL_DIRECT_USER_CALL is returned without
 * touching the error record, so that the driver records it with the
 * position of its own argument; direct user calls are recorded by the
 * engine. Ivi_Check* runs the check whatever IVI_ATTR_RANGE_CHECK says. */
ViStatus _VI_FUNC Ivi_SetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                          ViInt32 optionFlags, ViInt32 value);
/* The caller chooses the function by the attribute's type. C converts an int argument to ViReal64
   silently, so the compiler does not point out that the ViInt32 form was meant. */
ViStatus _VI_FUNC Ivi_SetAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                           ViInt32 optionFlags, ViReal64 value);
ViStatus _VI_FUNC Ivi_SetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                           ViInt32 optionFlags, ViConstString value);
ViStatus _VI_FUNC Ivi_SetAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                            ViInt32 optionFlags, ViBoolean value);
ViStatus _VI_FUNC Ivi_SetAttributeViSession(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                            ViInt32 optionFlags, ViSession value);
ViStatus _VI_FUNC Ivi_SetAttributeViAddr(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                         ViInt32 optionFlags, ViAddr value);

ViStatus _VI_FUNC Ivi_GetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                          ViInt32 optionFlags, ViInt32* value);
/* The value comes back through the pointer and the return value is the status alone. Test the
   status before using the value. */
ViStatus _VI_FUNC Ivi_GetAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                           ViInt32 optionFlags, ViReal64* value);
/* IVI buffer rule: bufSize 0 returns the size needed (NUL included); a
 * short buffer gets the cut text and the size needed as a positive status.
 * A negative bufSize is refused with IVI_ERROR_INVALID_VALUE. */
ViStatus _VI_FUNC Ivi_GetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                           ViInt32 optionFlags, ViInt32 bufSize, ViChar value[]);
/* Writes a 16-bit ViBoolean. Passing the address of an int through a cast would leave its other
   bytes as they were. */
ViStatus _VI_FUNC Ivi_GetAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                            ViInt32 optionFlags, ViBoolean* value);
ViStatus _VI_FUNC Ivi_GetAttributeViSession(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                            ViInt32 optionFlags, ViSession* value);
ViStatus _VI_FUNC Ivi_GetAttributeViAddr(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                         ViInt32 optionFlags, ViAddr* value);

/* Takes the same arguments as the set function of its type, so a driver can have a value judged
   first, for example to test several related values before it sets the first of them. */
ViStatus _VI_FUNC Ivi_CheckAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                            ViInt32 optionFlags, ViInt32 value);
ViStatus _VI_FUNC Ivi_CheckAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                             ViInt32 optionFlags, ViReal64 value);
ViStatus _VI_FUNC Ivi_CheckAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                             ViInt32 optionFlags, ViConstString value);
ViStatus _VI_FUNC Ivi_CheckAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                              ViInt32 optionFlags, ViBoolean value);
ViStatus _VI_FUNC Ivi_CheckAttributeViSession(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                              ViInt32 optionFlags, ViSession value);

/* Called from a string read or coerce callback to hand over its text. */
ViStatus _VI_FUNC Ivi_SetValInStringCallback(ViSession vi, ViAttr attributeId, ViConstString value);
/* For a value that may have changed behind the engine's back, for example after a command that
   alters other settings. Dependencies known in advance are better declared once with
   Ivi_AddAttributeInvalidation. */
ViStatus _VI_FUNC Ivi_InvalidateAttribute(ViSession vi, ViConstString channelName, ViAttr attributeId);
/* Suits events that may change everything, such as an instrument reset, after which no cached
   value can be relied on. */
ViStatus _VI_FUNC Ivi_InvalidateAllAttributes(ViSession vi);

/* ---- Range tables and numbers ------------------------------------------ */
ViStatus _VI_FUNC Ivi_GetAttrRangeTable(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                        IviRangeTablePtr* rangeTable);
/* The outputs may be VI_NULL when not wanted. The index of an entry is its
 * zero-based position. No matching entry: IVI_ERROR_INVALID_VALUE. */
ViStatus _VI_FUNC Ivi_GetViInt32EntryFromValue(ViInt32 value, IviRangeTablePtr table,
                                               ViInt32* discreteOrMinValue, ViInt32* maxValue,
                                               ViInt32* coercedValue, ViInt32* tableIndex,
                                               ViString* cmdString, ViInt32* cmdValue);
/* Looks up by command text, for turning an instrument's reply into the value of the row. Rows that
   hold "" for lack of a command cannot be told apart this way. */
ViStatus _VI_FUNC Ivi_GetViInt32EntryFromString(ViConstString cmdString, IviRangeTablePtr table,
                                                ViInt32* discreteOrMinValue, ViInt32* maxValue,
                                                ViInt32* coercedValue, ViInt32* tableIndex,
                                                ViInt32* cmdValue);
/* Useful when each row has its own cmdValue. In a table that leaves them all at 0, the number does
   not identify a row. The text comes back as ViString, yet the row holds it as ViConstString, so
   treat it as read-only. */
ViStatus _VI_FUNC Ivi_GetViInt32EntryFromCmdValue(ViInt32 cmdValue, IviRangeTablePtr table,
                                                  ViInt32* discreteOrMinValue, ViInt32* maxValue,
                                                  ViInt32* coercedValue, ViInt32* tableIndex,
                                                  ViString* cmdString);
/* The index is the input here, so there is no tableIndex output. It counts from zero: index 0 is
   the first row, and in a table of three rows before the end mark the last one is index 2. */
ViStatus _VI_FUNC Ivi_GetViInt32EntryFromIndex(ViInt32 index, IviRangeTablePtr table,
                                               ViInt32* discreteOrMinValue, ViInt32* maxValue,
                                               ViInt32* coercedValue, ViString* cmdString, ViInt32* cmdValue);
/* Outputs are ViReal64, the type in which the rows store their numbers, so fractions survive. The
   ViInt32 form cannot return a limit such as 0.5. */
ViStatus _VI_FUNC Ivi_GetViReal64EntryFromValue(ViReal64 value, IviRangeTablePtr table,
                                                ViReal64* discreteOrMinValue, ViReal64* maxValue,
                                                ViReal64* coercedValue, ViInt32* tableIndex,
                                                ViString* cmdString, ViInt32* cmdValue);
ViStatus _VI_FUNC Ivi_GetViReal64EntryFromIndex(ViInt32 index, IviRangeTablePtr table,
                                                ViReal64* discreteOrMinValue, ViReal64* maxValue,
                                                ViReal64* coercedValue, ViString* cmdString,
                                                ViInt32* cmdValue);
/* IviRangeTable has no length field, so the count can be found just by walking the rows to the one
   whose cmdString is VI_NULL. Code that loops over a table should fetch it once, not on each pass. */
ViStatus _VI_FUNC Ivi_GetRangeTableNumEntries(IviRangeTablePtr table, ViInt32* numEntries);
/* Exact text match, letter case included. Absent: a non-zero status
 * (IVI_ERROR_INVALID_VALUE). */
ViStatus _VI_FUNC Ivi_GetValueFromTable(const IviStringValueEntry table[], ViConstString string,
                                        ViInt32* value);
/* The opposite direction of Ivi_GetValueFromTable. The result is a pointer to const text and not a
   filled buffer, so the caller must not write to it or free it. */
ViStatus _VI_FUNC Ivi_GetStringFromTable(const IviStringValueEntry table[], ViInt32 value,
                                         ViConstString* string);
/* errorCode when value lies outside min..max, else VI_SUCCESS. */
ViStatus _VI_FUNC Ivi_CheckNumericRange(ViReal64 value, ViReal64 min, ViReal64 max, ViStatus errorCode);
/* result: negative, 0 or positive as a is below, equal to or above b when
 * both are rounded to digits significant digits (digits <= 0: exact). */
ViStatus _VI_FUNC Ivi_CompareWithPrecision(ViInt32 digits, ViReal64 a, ViReal64 b, ViInt32* result);
/* type: IVI_VAL_TYPE_NORMAL, _NAN, _PINF, _NINF. */
ViStatus _VI_FUNC Ivi_GetViReal64Type(ViReal64 value, ViInt32* type);

/* ---- Errors and records ------------------------------------------------- */
/* vi 0: the calling thread's record of errors that belong to no session. */
ViStatus _VI_FUNC Ivi_SetErrorInfo(ViSession vi, ViBoolean overWrite, ViStatus primaryError,
                                   ViStatus secondaryError, ViConstString errorElaboration);
/* Reads and clears. errorElaboration: VI_NULL or an area of 256 bytes. */
ViStatus _VI_FUNC Ivi_GetErrorInfo(ViSession vi, ViStatus* primaryError, ViStatus* secondaryError,
                                   ViChar errorElaboration[]);
/* Discards the record unread. Ivi_GetErrorInfo also leaves it empty, but hands out its contents
   first. */
ViStatus _VI_FUNC Ivi_ClearErrorInfo(ViSession vi);
/* 0xBFFC0000 + paramPosition. Returns the code, not a status. */
ViStatus _VI_FUNC Ivi_ParamPositionError(ViInt32 paramPosition);
/* buffer: an area of 256 bytes. driverTable: the driver's own texts,
 * looked up first (may be VI_NULL). */
ViStatus _VI_FUNC Ivi_GetSpecificDriverStatusDesc(ViSession vi, ViStatus statusCode, ViChar buffer[],
                                                  const IviErrorMessageEntry driverTable[]);
/* Coercion records and interchange warnings: bounded queues of the
 * session (the oldest record gives way), read oldest first by the IVI
 * buffer rule; a record leaves the queue once it was handed out whole, and
 * an empty queue gives "". Interchange checking records nothing for a
 * specific driver without a class. */
ViStatus _VI_FUNC Ivi_GetNextCoercionString(ViSession vi, ViInt32 bufferSize, ViChar coercionRecord[]);
/* To drain the queue, repeat until the text is "". For a record of 40 characters a bufferSize of 0
   returns 41 and keeps the record; a size of 10 gives the cut text, returns 41 and keeps it too; a
   size of 41 delivers it whole and removes it. */
ViStatus _VI_FUNC Ivi_GetNextInterchangeCheckString(ViSession vi, ViInt32 bufferSize,
                                                    ViChar interchangeWarning[]);
ViStatus _VI_FUNC Ivi_ResetInterchangeCheck(ViSession vi);
/* Drops the queued warnings without reading them. It is separate from Ivi_ResetInterchangeCheck,
   so a caller can empty the queue and leave the checking itself as it stands. */
ViStatus _VI_FUNC Ivi_ClearInterchangeWarnings(ViSession vi);
ViStatus _VI_FUNC Ivi_ClearCoercionRecords(ViSession vi);

/* ---- Pass-through I/O on the session's VISA session ---------------------- */
ViStatus _VI_FUNC Ivi_viWrite(ViSession vi, ViByte buffer[], ViInt64 count, ViInt64* returnCount);
/* The size comes before the buffer here, while Ivi_viWrite takes the buffer first and then the
   count. The data are raw bytes, so use returnCount for their length and do not rely on a closing
   NUL. */
ViStatus _VI_FUNC Ivi_viRead(ViSession vi, ViInt64 bufferSize, ViByte buffer[], ViInt64* returnCount);
/* Has no count, so the text ends at its first NUL. Binary data that may contain zero bytes has to
   go through Ivi_viWrite. */
ViStatus _VI_FUNC Ivi_WriteInstrData(ViSession vi, ViConstString writeBuffer);
/* Counts are 32-bit here, against 64-bit in Ivi_viRead, so bytesRead must point to a ViInt32. The
   size again comes before the buffer. */
ViStatus _VI_FUNC Ivi_ReadInstrData(ViSession vi, ViInt32 numBytes, ViChar readBuffer[], ViInt32* bytesRead);

#ifdef __cplusplus
}
#endif

#endif /* IVI_HEADER */
