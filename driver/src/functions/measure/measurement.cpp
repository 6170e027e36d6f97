// The measurement snapshot: one "MEAS:ALL?" exchange parsed into the channel's 21 hidden measurement
// attributes (cache only), and the fetch functions that read them back without instrument traffic.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "attributes/attribute_ids.h"
#include "mrvKT5810.h"
#include "core/frame.h"

namespace kt5810::measure {
namespace {

constexpr const char* kMeasureQuery = "MEAS:ALL?\n";
// The record's 21 fields in scanf's notation, as an elaboration shows them: codes (stored as their 32
// bits), reals and the mode text.
constexpr const char* kRecordFormat =
    "%lu,%lf,%128[^,],%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lu,%lu,%lu,%lu";
constexpr int kRecordFields = 21;
constexpr size_t kModeTextSize = 129;  // the mode text is at most 128 characters

struct ModeToken {
  const char* token;
  ViInt32 mode;
};
// Tried in this order; only the whole field matches.
constexpr ModeToken kModeTokens[] = {
    {"STOP", MRVKT5810_VAL_OPERATION_MODE_STOP},
    {"RUN", MRVKT5810_VAL_OPERATION_MODE_RUN},
    {"PAUSE", MRVKT5810_VAL_OPERATION_MODE_PAUSE},
};

// One record, fields by their number (1 to 21; index 0 unused). Integer fields live in codes, real fields
// in reals; field 3 (the mode) is held decoded in codes.
struct Record {
  ViInt32 codes[kRecordFields + 1] = {};
  ViReal64 reals[kRecordFields + 1] = {};
};

// Where each field is stored, in the order of the stores: stored = field * multiply / divide.
struct FieldStore {
  ViAttr attribute;
  int field;
  bool integer;
  ViReal64 multiply;
  ViReal64 divide;
};

constexpr FieldStore kStores[] = {
    {MRVKT5810_ATTR_OPERATION_STATUS, 1, true, 1, 1},   {MRVKT5810_ATTR_OPERATION_MODE, 3, true, 1, 1},
    {MRVKT5810_ATTR_MEASURE_TIME, 2, false, 10, 1000},  {MRVKT5810_ATTR_TEMPERATURE_1, 4, false, 1, 100},
    {MRVKT5810_ATTR_TEMPERATURE_2, 5, false, 1, 100},   {MRVKT5810_ATTR_TEMPERATURE_3, 6, false, 1, 100},
    {MRVKT5810_ATTR_TEMPERATURE_4, 7, false, 1, 100},   {MRVKT5810_ATTR_TEMPERATURE_5, 8, false, 1, 100},
    {MRVKT5810_ATTR_TEMPERATURE_6, 9, false, 1, 100},   {MRVKT5810_ATTR_TEMPERATURE_7, 10, false, 1, 100},
    {MRVKT5810_ATTR_TEMPERATURE_8, 11, false, 1, 100},  {MRVKT5810_ATTR_MEASURE_VOLTAGE, 12, false, 1, 1},
    {MRVKT5810_ATTR_MEASURE_CURRENT, 13, false, 1, 1},  {MRVKT5810_ATTR_MEASURE_POWER, 14, false, 1, 1},
    {MRVKT5810_ATTR_MEASURE_CAPACITY, 15, false, 1, 1}, {MRVKT5810_ATTR_MEASURE_WORK, 16, false, 1, 1},
    {MRVKT5810_ATTR_MEASURE_DCIR, 17, false, 1, 1},     {MRVKT5810_ATTR_ALARM_STATUS, 18, true, 1, 1},
    {MRVKT5810_ATTR_ERROR_1, 19, true, 1, 1},           {MRVKT5810_ATTR_ERROR_2, 20, true, 1, 1},
    {MRVKT5810_ATTR_ERROR_3, 21, true, 1, 1},
};
static_assert(sizeof kStores / sizeof kStores[0] == kRecordFields, "one store per field");

// The six measured values, fields 12 to 17.
constexpr int kFirstMeasuredField = 12;
constexpr int kMeasuredFields = 6;

// Simulated snapshot values and the per-session generator behind the measured ones: a 15-bit linear
// congruential generator whose state lives in the session, so sessions never share a sequence.
constexpr ViReal64 kSimulatedTemperatureField = 2700;
constexpr uint32_t kGeneratorMultiplier = 214013u;
constexpr uint32_t kGeneratorIncrement = 2531011u;
constexpr ViReal64 kGeneratorMax = 32767.0;

ViStatus DecodeMode(ViSession vi, const char* text, ViInt32* mode) {
  for (const ModeToken& token : kModeTokens) {
    if (std::strcmp(text, token.token) == 0) {
      *mode = token.mode;
      return VI_SUCCESS;
    }
  }
  char elaboration[session::kCommandSize] = {};
  std::snprintf(elaboration, sizeof elaboration, "Unexpected string for operation mode: %s", text);
  return session::RecordError(vi, MRVKT5810_ERROR_UNEXPECTED_RESPONSE, 0, elaboration);
}

// Powers of ten a double holds exactly.
constexpr ViReal64 kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPower = 22;
constexpr int kExactMantissaDigits = 15;  // any integer of this many digits is a double
static_assert(kExactMantissaDigits <= kLargestExactPower, "a short field's power of ten is exact");
// A real field's number (sign, digits, point and exponent) is at most this long: 17 significant digits
// decide a double, and no instrument pads a reading to hundreds of digits.
constexpr ptrdiff_t kMaxNumberLength = 64;

// The blanks a field may start with (and the record may end with), as scanf skips them in the C locale.
__attribute__((always_inline)) inline bool IsBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

__attribute__((always_inline)) inline unsigned DigitOf(char c) {
  return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
}

// A code field: blanks, an optional sign and decimal digits, kept as its 32 bits. Codes are unsigned
// 32-bit numbers on the instrument, which may print them signed, so both -2147483648 .. -1 and
// 0 .. 4294967295 are taken bit for bit; anything beyond 32 bits is refused. The field ends with a
// comma, or for the last one (last true) with blanks only up to the end of the reply.
__attribute__((always_inline)) inline bool ScanCode(const char** p, bool last, ViInt32* code) {
  const char* q = *p;
  while (IsBlank(*q)) ++q;
  const bool negative = *q == '-';
  if (negative || *q == '+') ++q;
  if (DigitOf(*q) > 9) return false;
  constexpr uint64_t kLimit = UINT32_MAX;
  uint64_t magnitude = 0;
  for (unsigned d; (d = DigitOf(*q)) <= 9; ++q) {
    magnitude = magnitude * 10 + d;
    if (magnitude > kLimit) return false;
  }
  if (negative && magnitude > uint64_t{1} << 31) return false;
  if (last) {
    while (IsBlank(*q)) ++q;
    if (*q != '\0') return false;
  } else {
    if (*q != ',') return false;
    ++q;
  }
  const uint32_t bits = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
  *code = static_cast<ViInt32>(bits);
  *p = q;
  return true;
}

// A real field ended by a comma: blanks, an optional sign, and a finite decimal number -- digits with an
// optional point and fraction, and an optional exponent -- read in no locale. Its value is the correctly
// rounded one: a field of at most 15 digits and no exponent is an integer a double holds exactly over an
// exact power of ten, that is one correctly rounded division; every other field goes through
// std::from_chars. Hex numbers, "inf", "nan", numbers beyond a double's range and over-long fields are
// refused.
__attribute__((always_inline)) inline bool ScanReal(const char** p, const char* end, ViReal64* value) {
  const char* q = *p;
  while (IsBlank(*q)) ++q;
  const char* const number = q;
  const bool negative = *q == '-';
  if (negative || *q == '+') ++q;
  const char* const magnitudeText = q;
  if (DigitOf(*q) > 9 && !(*q == '.' && DigitOf(q[1]) <= 9)) return false;
  uint64_t mantissa = 0;
  int digits = 0;
  int fractionDigits = 0;
  unsigned d;
  for (; (d = DigitOf(*q)) <= 9; ++q, ++digits) {
    mantissa = mantissa * 10 + d;  // wraps for very long fields, which take from_chars below
  }
  if (*q == '.') {
    const int whole = digits;
    for (++q; (d = DigitOf(*q)) <= 9; ++q, ++digits) {
      mantissa = mantissa * 10 + d;
    }
    fractionDigits = digits - whole;
  }
  ViReal64 magnitude = 0.0;
  if (*q == ',' && digits <= kExactMantissaDigits) {
    magnitude = static_cast<ViReal64>(mantissa) / kPowersOfTen[fractionDigits];
  } else {
    const std::from_chars_result result = std::from_chars(magnitudeText, end, magnitude);
    q = result.ptr;
    // Out of range (1e999, 1e-999) is refused like a number that is not finite.
    if (result.ec != std::errc{} || *q != ',' || !std::isfinite(magnitude)) return false;
  }
  if (q - number > kMaxNumberLength) return false;
  *value = negative ? -magnitude : magnitude;
  *p = q + 1;
  return true;
}

// The record: 21 comma-separated fields (codes, reals and a mode text of 1 to 128 characters without a
// comma), as kRecordFormat describes them, and nothing after the last one but the line end. Fills
// record's codes (fields 1 and 18 to 21) and reals, and mode; false when the reply is not such a record.
bool ScanRecord(const char* response, const char* end, Record* record, char (&mode)[kModeTextSize]) {
  const char* p = response;
  ViReal64* r = record->reals;
  if (!ScanCode(&p, false, &record->codes[1]) || !ScanReal(&p, end, &r[2])) return false;
  size_t length = 0;
  while (p[length] != ',' && p[length] != '\0' && length < kModeTextSize - 1) ++length;
  if (length == 0 || p[length] != ',') return false;
  std::memcpy(mode, p, length);
  mode[length] = '\0';
  p += length + 1;
  for (int field = 4; field <= 17; ++field) {
    if (!ScanReal(&p, end, &r[field])) return false;
  }
  for (int field = 18; field <= kRecordFields; ++field) {
    if (!ScanCode(&p, field == kRecordFields, &record->codes[field])) return false;
  }
  return true;
}

// The reply to the "MEAS:ALL?" the caller sent to io. A reply that is no record leaves record partly
// written; the caller stores nothing from it.
ViStatus ReadRecord(ViSession vi, ViSession io, Record* record) {
  char response[session::kResponseSize];
  ViUInt32 count = 0;
  ViStatus status = session::ReadResponse(vi, io, response, &count);
  if (status < 0) return status;
  char mode[kModeTextSize];
  if (!ScanRecord(response, response + count, record, mode)) {
    session::RecordUnexpectedResponseFormat(vi, kMeasureQuery, response, kRecordFormat);
    return MRVKT5810_ERROR_UNEXPECTED_RESPONSE;
  }
  return DecodeMode(vi, mode, &record->codes[3]);
}

ViStatus SimulateRecord(ViSession vi, Record* record) {
  ViInt32 state = 0;
  ViStatus status = Ivi_GetAttributeViInt32(vi, VI_NULL, MRVKT5810_ATTR_SIMULATION_RANDOM_STATE, 0, &state);
  if (status < 0) return status;
  uint32_t x = static_cast<uint32_t>(state);
  for (int i = 0; i < kMeasuredFields; ++i) {
    x = x * kGeneratorMultiplier + kGeneratorIncrement;
    record->reals[kFirstMeasuredField + i] = static_cast<ViReal64>((x >> 16) & 0x7FFF) / kGeneratorMax;
  }
  for (int field = 4; field <= 11; ++field) record->reals[field] = kSimulatedTemperatureField;
  return Ivi_SetAttributeViInt32(vi, VI_NULL, MRVKT5810_ATTR_SIMULATION_RANDOM_STATE, IVI_VAL_SET_CACHE_ONLY,
                                 static_cast<ViInt32>(x));
}

// Stores in table order; the first failing store ends the snapshot with the stores before it kept.
ViStatus StoreRecord(ViSession vi, ViConstString channelName, const Record& record) {
  for (const FieldStore& store : kStores) {
    ViReal64 real = record.reals[store.field];
    if (store.multiply != store.divide) real = real * store.multiply / store.divide;  // else exactly real
    ViStatus status =
        store.integer
            ? Ivi_SetAttributeViInt32(vi, channelName, store.attribute, IVI_VAL_SET_CACHE_ONLY,
                                      record.codes[store.field])
            : Ivi_SetAttributeViReal64(vi, channelName, store.attribute, IVI_VAL_SET_CACHE_ONLY, real);
    if (status < 0) return status;
  }
  return VI_SUCCESS;
}

ViStatus InitiateMeasurement(ViSession vi, ViConstString channelName) {
  session::SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status < 0) return status;
  Record record;
  if (Ivi_Simulating(vi)) {
    ViInt32 channel = 0;
    status = session::ResolveChannel(vi, channelName, &channel);
    if (status < 0) return status;
    status = SimulateRecord(vi, &record);
  } else {
    // The channel selection and the query leave together.
    const ViSession io = Ivi_IOSession(vi);
    status = session::SelectChannelAndWrite(vi, io, channelName, kMeasureQuery);
    if (status < 0) return status;
    status = ReadRecord(vi, io, &record);
  }
  if (status < 0) return status;
  status = StoreRecord(vi, channelName, record);
  if (status < 0) return status;
  return session::Result(session::CheckStatusAfterCall(vi));
}

// ---- Fetch ------------------------------------------------------------------------------------------

ViStatus Get(ViSession vi, ViConstString channelName, ViAttr attribute, ViInt32* value) {
  return Ivi_GetAttributeViInt32(vi, channelName, attribute, 0, value);
}
ViStatus Get(ViSession vi, ViConstString channelName, ViAttr attribute, ViReal64* value) {
  return Ivi_GetAttributeViReal64(vi, channelName, attribute, 0, value);
}

// The engine refuses a channel name the session does not have without recording it. A fetch resolves the
// name itself only on a path that fails, so that a refusal of the name is recorded at position 2 with
// "Channel Name" as the configure functions record it, while a fetch that succeeds looks the name up once,
// in the engine. Returns the refusal, or failure for a channel of the session.
ViStatus ChannelOrFailure(ViSession vi, ViConstString channelName, ViStatus failure) {
  ViInt32 channel = 0;
  const ViStatus status = session::ResolveChannel(vi, channelName, &channel);
  return status < 0 ? status : failure;
}

// Reads count attributes into out[0..count-1] under the lock. A bad channel is reported before a null out,
// which is reported at position 3 with "Null address for <what>". The first failing read ends the fetch,
// the elements before it written.
template <typename T>
ViStatus Fetch(ViSession vi, ViConstString channelName, const char* what, const ViAttr* attributes,
               size_t count, T* out) {
  session::SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status < 0) return status;
  if (out == nullptr) {
    status = ChannelOrFailure(vi, channelName, VI_SUCCESS);
    return status < 0 ? status : session::RecordNullPointer(vi, 3, what);
  }
  for (size_t i = 0; i < count; ++i) {
    status = Get(vi, channelName, attributes[i], &out[i]);
    if (status < 0) return ChannelOrFailure(vi, channelName, status);
  }
  return VI_SUCCESS;
}

constexpr ViAttr kOperationStatus[] = {MRVKT5810_ATTR_OPERATION_STATUS};
constexpr ViAttr kOperationMode[] = {MRVKT5810_ATTR_OPERATION_MODE};
constexpr ViAttr kTime[] = {MRVKT5810_ATTR_MEASURE_TIME};
constexpr ViAttr kTemperatures[] = {MRVKT5810_ATTR_TEMPERATURE_1, MRVKT5810_ATTR_TEMPERATURE_2,
                                    MRVKT5810_ATTR_TEMPERATURE_3, MRVKT5810_ATTR_TEMPERATURE_4,
                                    MRVKT5810_ATTR_TEMPERATURE_5, MRVKT5810_ATTR_TEMPERATURE_6,
                                    MRVKT5810_ATTR_TEMPERATURE_7, MRVKT5810_ATTR_TEMPERATURE_8};
constexpr ViAttr kAlarmStatus[] = {MRVKT5810_ATTR_ALARM_STATUS};
constexpr ViAttr kErrors[] = {MRVKT5810_ATTR_ERROR_1, MRVKT5810_ATTR_ERROR_2, MRVKT5810_ATTR_ERROR_3};
// By measurement type 0 to 5.
constexpr ViAttr kMeasurements[] = {MRVKT5810_ATTR_MEASURE_VOLTAGE, MRVKT5810_ATTR_MEASURE_CURRENT,
                                    MRVKT5810_ATTR_MEASURE_POWER,   MRVKT5810_ATTR_MEASURE_CAPACITY,
                                    MRVKT5810_ATTR_MEASURE_WORK,    MRVKT5810_ATTR_MEASURE_DCIR};
constexpr ViInt32 kMeasurementTypes = sizeof kMeasurements / sizeof kMeasurements[0];

template <typename T, size_t N>
ViStatus Fetch(ViSession vi, ViConstString channelName, const char* what, const ViAttr (&attributes)[N],
               T* out) {
  return Fetch(vi, channelName, what, attributes, N, out);
}

// The arguments are reported in their order: the channel, the type, then the pointer at position 4.
ViStatus FetchMeasurement(ViSession vi, ViConstString channelName, ViInt32 type, ViReal64* measurement) {
  session::SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status < 0) return status;
  const bool badType = type < 0 || type >= kMeasurementTypes;
  if (badType || measurement == nullptr) {
    status = ChannelOrFailure(vi, channelName, VI_SUCCESS);
    if (status < 0) return status;
    if (badType) return session::RecordError(vi, MRVKT5810_ERROR_INVALID_VALUE, 3, "Measurement Type");
    return session::RecordNullPointer(vi, 4, "Measurement");
  }
  status = Get(vi, channelName, kMeasurements[type], measurement);
  if (status < 0) return ChannelOrFailure(vi, channelName, status);
  return session::Result(status);
}

}  // namespace
}  // namespace kt5810::measure

namespace measure = kt5810::measure;

extern "C" ViStatus _VI_FUNC mrvKT5810_InitiateMeasurement(ViSession vi, ViConstString channelName) {
  return measure::InitiateMeasurement(vi, channelName);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchOperationStatus(ViSession vi, ViConstString channelName,
                                                            ViInt32* operationStatus) {
  return measure::Fetch(vi, channelName, "Operation Status", measure::kOperationStatus, operationStatus);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchOperationMode(ViSession vi, ViConstString channelName,
                                                          ViInt32* operationMode) {
  return measure::Fetch(vi, channelName, "Operation Mode", measure::kOperationMode, operationMode);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchTime(ViSession vi, ViConstString channelName, ViReal64* time) {
  return measure::Fetch(vi, channelName, "Time", measure::kTime, time);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchTemeratureArray(ViSession vi, ViConstString channelName,
                                                            ViReal64 temeratureArray[]) {
  return measure::Fetch(vi, channelName, "Temperature Array", measure::kTemperatures, temeratureArray);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchMeasurement(ViSession vi, ViConstString channelName,
                                                        ViInt32 measurementType, ViReal64* measurement) {
  return measure::FetchMeasurement(vi, channelName, measurementType, measurement);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchAlarmStatus(ViSession vi, ViConstString channelName,
                                                        ViInt32* statusCode) {
  return measure::Fetch(vi, channelName, "Status Code", measure::kAlarmStatus, statusCode);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchErrorArray(ViSession vi, ViConstString channelName,
                                                       ViInt32 errorStatusArray[]) {
  return measure::Fetch(vi, channelName, "Error Status Array", measure::kErrors, errorStatusArray);
}
