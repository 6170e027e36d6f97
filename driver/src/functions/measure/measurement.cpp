// The measurement snapshot: one "MEAS:ALL?" exchange parsed into the channel's 21 hidden measurement
// attributes (cache only), and the fetch functions that read them back without instrument traffic.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "attributes/attribute_ids.h"
#include "mrvKT5810.h"
#include "core/frame.h"

namespace kt5810::measure {
namespace {

constexpr const char* kMeasureQuery = "MEAS:ALL?\n";

// What a field of the record holds: a code (kept as its 32 bits), a real number, or the mode text.
enum class FieldKind { Code, Real, Mode };

// One field of the record, in record order, and where it is stored: stored = value * multiply / divide.
struct RecordField {
  FieldKind kind;
  ViAttr attribute;
  ViReal64 multiply;
  ViReal64 divide;
};

constexpr RecordField code(ViAttr attribute) {
  return {FieldKind::Code, attribute, 1, 1};
}
constexpr RecordField real(ViAttr attribute, ViReal64 multiply = 1, ViReal64 divide = 1) {
  return {FieldKind::Real, attribute, multiply, divide};
}
constexpr RecordField mode(ViAttr attribute) {
  return {FieldKind::Mode, attribute, 1, 1};
}

// Times come in 10 ms steps, temperatures in hundredths of a degree.
constexpr RecordField kRecordFields[] = {
    code(MRVKT5810_ATTR_OPERATION_STATUS),
    real(MRVKT5810_ATTR_MEASURE_TIME, 10, 1000),
    mode(MRVKT5810_ATTR_OPERATION_MODE),
    real(MRVKT5810_ATTR_TEMPERATURE_1, 1, 100),
    real(MRVKT5810_ATTR_TEMPERATURE_2, 1, 100),
    real(MRVKT5810_ATTR_TEMPERATURE_3, 1, 100),
    real(MRVKT5810_ATTR_TEMPERATURE_4, 1, 100),
    real(MRVKT5810_ATTR_TEMPERATURE_5, 1, 100),
    real(MRVKT5810_ATTR_TEMPERATURE_6, 1, 100),
    real(MRVKT5810_ATTR_TEMPERATURE_7, 1, 100),
    real(MRVKT5810_ATTR_TEMPERATURE_8, 1, 100),
    real(MRVKT5810_ATTR_MEASURE_VOLTAGE),
    real(MRVKT5810_ATTR_MEASURE_CURRENT),
    real(MRVKT5810_ATTR_MEASURE_POWER),
    real(MRVKT5810_ATTR_MEASURE_CAPACITY),
    real(MRVKT5810_ATTR_MEASURE_WORK),
    real(MRVKT5810_ATTR_MEASURE_DCIR),
    code(MRVKT5810_ATTR_ALARM_STATUS),
    code(MRVKT5810_ATTR_ERROR_1),
    code(MRVKT5810_ATTR_ERROR_2),
    code(MRVKT5810_ATTR_ERROR_3),
};
constexpr size_t kFieldCount = sizeof kRecordFields / sizeof kRecordFields[0];
static_assert(kFieldCount == 21, "the record has 21 fields");

// The fields a simulated snapshot fills: the eight temperatures and the six measured values.
constexpr size_t kFirstTemperature = 3;
constexpr size_t kTemperatureFields = 8;
constexpr size_t kFirstMeasured = 11;
constexpr size_t kMeasured = 6;
static_assert(kRecordFields[kFirstTemperature].attribute == MRVKT5810_ATTR_TEMPERATURE_1 &&
                  kRecordFields[kFirstTemperature + kTemperatureFields - 1].attribute ==
                      MRVKT5810_ATTR_TEMPERATURE_8,
              "the temperatures are fields 4 to 11");
static_assert(kRecordFields[kFirstMeasured].attribute == MRVKT5810_ATTR_MEASURE_VOLTAGE &&
                  kRecordFields[kFirstMeasured + kMeasured - 1].attribute == MRVKT5810_ATTR_MEASURE_DCIR,
              "the measured values are fields 12 to 17");

// The mode text is at most this many characters.
constexpr size_t kModeTextLength = 128;

// The record in scanf's notation, as an elaboration shows it, made from the field table:
// "%lu,%lf,%128[^,],%lf,...,%lu".
struct RecordFormat {
  char text[kFieldCount * 10] = {};
};

constexpr RecordFormat makeRecordFormat() {
  RecordFormat format;
  size_t at = 0;
  const auto append = [&](const char* piece) {
    while (*piece != '\0') format.text[at++] = *piece++;
  };
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (i > 0) append(",");
    switch (kRecordFields[i].kind) {
      case FieldKind::Code:
        append("%lu");
        break;
      case FieldKind::Real:
        append("%lf");
        break;
      case FieldKind::Mode:
        append("%128[^,]");
        break;
    }
  }
  return format;
}
constexpr RecordFormat kRecordFormat = makeRecordFormat();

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

// One record, a value per field of kRecordFields at the same position; the mode is held decoded.
struct FieldValue {
  ViInt32 code;
  ViReal64 real;
};
// Not zero-filled: a reply's walk writes every field before any is stored (34 instructions a record
// less), and the simulated record clears itself.
struct Record {
  FieldValue values[kFieldCount];
};

// Simulated snapshot values and the per-session generator behind the measured ones: a 15-bit linear
// congruential generator whose state lives in the session, so sessions never share a sequence.
constexpr ViReal64 kSimulatedTemperatureField = 2700;
constexpr uint32_t kGeneratorMultiplier = 214013u;
constexpr uint32_t kGeneratorIncrement = 2531011u;
constexpr ViReal64 kGeneratorMax = 32767.0;

ViStatus decodeMode(ViSession vi, const char* text, size_t length, ViInt32* mode) {
  for (const ModeToken& token : kModeTokens) {
    if (std::strlen(token.token) == length && std::memcmp(text, token.token, length) == 0) {
      *mode = token.mode;
      return VI_SUCCESS;
    }
  }
  char elaboration[core::kCommandSize] = {};
  std::snprintf(elaboration, sizeof elaboration, "Unexpected string for operation mode: %.*s",
                static_cast<int>(length), text);
  return core::recordError(vi, MRVKT5810_ERROR_UNEXPECTED_RESPONSE, 0, elaboration);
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

// The blanks a field may start with, as scanf skips them in the C locale.
__attribute__((always_inline)) inline bool isBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

__attribute__((always_inline)) inline unsigned digitOf(char c) {
  return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
}

// The end of a field at q: the comma after it, which q is moved past. The scan ends with the last
// field's number: what follows it (the line end, a 22nd field a newer firmware adds, anything else) is not
// read.
__attribute__((always_inline)) inline bool endField(const char** q, bool last) {
  if (last) return true;
  if (**q != ',') return false;
  ++*q;
  return true;
}

// The start of a field's number at q: blanks skipped (number is where the sign or the first digit is),
// q moved past the sign; true for a minus. A field that starts with a digit, as the instrument's fields
// do, costs one test: with the fast path's single end test in scanReal, 380 instructions a record less
// than looking for blanks, a sign and an exponent in every field (callgrind, kt5810-measure-loop).
__attribute__((always_inline)) inline bool startNumber(const char** q, const char** number) {
  const char* p = *q;
  if (__builtin_expect(digitOf(*p) <= 9, 1)) {
    *number = p;
    return false;
  }
  while (isBlank(*p)) ++p;
  *number = p;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  *q = p;
  return negative;
}

// A code field: blanks, an optional sign and decimal digits, kept as its 32 bits. Codes are unsigned
// 32-bit numbers on the instrument, which may print them signed, so both -2147483648 .. -1 and
// 0 .. 4294967295 are taken bit for bit; anything beyond 32 bits is refused.
__attribute__((always_inline)) inline bool scanCode(const char** p, bool last, ViInt32* code) {
  const char* q = *p;
  const char* number = nullptr;
  const bool negative = startNumber(&q, &number);
  if (digitOf(*q) > 9) return false;
  constexpr uint64_t kLimit = UINT32_MAX;
  uint64_t magnitude = 0;
  for (unsigned d; (d = digitOf(*q)) <= 9; ++q) {
    magnitude = magnitude * 10 + d;
    if (magnitude > kLimit) return false;
  }
  if (negative && magnitude > uint64_t{1} << 31) return false;
  if (!endField(&q, last)) return false;
  const uint32_t bits = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
  *code = static_cast<ViInt32>(bits);
  *p = q;
  return true;
}

// Appends the decimal digits at q to mantissa and moves q past them; returns how many. Two digits a step
// while two follow: the record's numbers mostly have four or five, and this takes 53 instructions a
// record less than a digit a step (callgrind, kt5810-measure-loop). The mantissa wraps for very long
// fields, which take the fallback.
__attribute__((always_inline)) inline int appendDigits(const char** q, uint64_t* mantissa) {
  const char* const start = *q;
  const char* p = start;
  uint64_t m = *mantissa;
  for (unsigned d0; (d0 = digitOf(p[0])) <= 9;) {
    const unsigned d1 = digitOf(p[1]);  // p[0] is a digit, so p[1] is at most the terminating 0
    if (d1 > 9) {
      m = m * 10 + d0;
      ++p;
      break;
    }
    m = m * 100 + d0 * 10 + d1;
    p += 2;
  }
  *q = p;
  *mantissa = m;
  return static_cast<int>(p - start);
}

// The fallback of a real field: std::from_chars from the magnitude's first character, for a field of
// more than 15 digits or with an exponent. Out of range (1e999, 1e-999) is refused like a number that is
// not finite, and so is a number (sign included) longer than kMaxNumberLength.
__attribute__((noinline)) bool scanLongReal(const char* number, const char* magnitudeText, const char* end,
                                            const char** q, ViReal64* magnitude) {
  const std::from_chars_result result = std::from_chars(magnitudeText, end, *magnitude);
  if (result.ec != std::errc{} || !std::isfinite(*magnitude)) return false;
  if (result.ptr - number > kMaxNumberLength) return false;
  *q = result.ptr;
  return true;
}

// A real field: blanks, an optional sign, and a finite decimal number -- digits with an optional point
// and fraction, and an optional exponent -- read in no locale. Its value is the correctly rounded one.
// The fast path: a field of at most 15 digits and no exponent is an integer a double holds exactly over
// an exact power of ten, that is one correctly rounded division. Every other field takes scanLongReal.
// Hex numbers, "inf", "nan", numbers beyond a double's range and over-long fields are refused.
__attribute__((always_inline)) inline bool scanReal(const char** p, const char* end, bool last,
                                                    ViReal64* value) {
  const char* q = *p;
  const char* number = nullptr;
  const bool negative = startNumber(&q, &number);
  const char* const magnitudeText = q;
  if (digitOf(*q) > 9 && !(*q == '.' && digitOf(q[1]) <= 9)) return false;
  uint64_t mantissa = 0;
  int digits = appendDigits(&q, &mantissa);
  int fractionDigits = 0;
  if (*q == '.') {
    ++q;
    fractionDigits = appendDigits(&q, &mantissa);
    digits += fractionDigits;
  }
  ViReal64 magnitude;
  // The fast path's number ends at the comma (no exponent), or for the last field at anything but one.
  if (digits <= kExactMantissaDigits && (last ? *q != 'e' && *q != 'E' : *q == ',')) {
    // At most 17 characters with the sign and the point: never over-long.
    magnitude = static_cast<ViReal64>(static_cast<int64_t>(mantissa)) / kPowersOfTen[fractionDigits];
  } else if (!scanLongReal(number, magnitudeText, end, &q, &magnitude)) {
    return false;
  }
  if (!endField(&q, last)) return false;
  *value = negative ? -magnitude : magnitude;
  *p = q;
  return true;
}

// The mode field: 1 to 128 characters without a comma, never the last field. Gives where the text starts
// and how long it is.
__attribute__((always_inline)) inline bool scanMode(const char** p, const char** text, size_t* length) {
  const char* q = *p;
  size_t n = 0;
  while (q[n] != ',' && q[n] != '\0' && n < kModeTextLength) ++n;
  if (n == 0 || q[n] != ',') return false;
  *text = q;
  *length = n;
  *p = q + n + 1;
  return true;
}

// Field I of the record at *p, read as its row's kind says, the kind and the position known at compile
// time.
template <size_t I>
__attribute__((always_inline)) inline bool scanField(const char** p, const char* end, Record* record,
                                                     const char** mode, size_t* modeLength) {
  constexpr bool kLast = I + 1 == kFieldCount;
  constexpr FieldKind kKind = kRecordFields[I].kind;
  if constexpr (kKind == FieldKind::Code) {
    return scanCode(p, kLast, &record->values[I].code);
  } else if constexpr (kKind == FieldKind::Real) {
    return scanReal(p, end, kLast, &record->values[I].real);
  } else {
    static_assert(!kLast, "the mode text is never the last field");
    return scanMode(p, mode, modeLength);
  }
}

// The walker: the record's fields in the order of kRecordFields, unrolled over the table so that each
// field's kind and position are constants of its code; the scan stops after the last field. False when
// the reply is not such a record; the mode text is decoded by the caller once the whole record has been
// read.
template <size_t... I>
bool scanFields(std::index_sequence<I...>, const char* response, const char* end, Record* record,
                const char** mode, size_t* modeLength) {
  const char* p = response;
  return (scanField<I>(&p, end, record, mode, modeLength) && ...);
}

bool scanRecord(const char* response, const char* end, Record* record, const char** mode,
                size_t* modeLength) {
  return scanFields(std::make_index_sequence<kFieldCount>{}, response, end, record, mode, modeLength);
}

// The position of the mode field in the table.
constexpr size_t modeField() {
  size_t i = 0;
  while (i < kFieldCount && kRecordFields[i].kind != FieldKind::Mode) ++i;
  return i;
}
constexpr size_t kModeField = modeField();
static_assert(kModeField + 1 < kFieldCount, "the record has a mode field, and not as its last");

// The reply to the "MEAS:ALL?" the caller sent to io. A reply that is no record leaves record partly
// written; the caller stores nothing from it.
ViStatus readRecord(ViSession vi, ViSession io, Record* record) {
  char response[core::kResponseSize];
  ViUInt32 count = 0;
  ViStatus status = core::readResponse(vi, io, response, &count);
  if (status < 0) return status;
  const char* mode = nullptr;
  size_t modeLength = 0;
  if (!scanRecord(response, response + count, record, &mode, &modeLength)) {
    core::recordUnexpectedResponseFormat(vi, kMeasureQuery, response, kRecordFormat.text);
    return MRVKT5810_ERROR_UNEXPECTED_RESPONSE;
  }
  return decodeMode(vi, mode, modeLength, &record->values[kModeField].code);
}

ViStatus simulateRecord(ViSession vi, Record* record) {
  *record = Record{};  // the codes, the time and the mode are 0
  ViInt32 state = 0;
  ViStatus status = Ivi_GetAttributeViInt32(vi, VI_NULL, MRVKT5810_ATTR_SIMULATION_RANDOM_STATE, 0, &state);
  if (status < 0) return status;
  uint32_t x = static_cast<uint32_t>(state);
  for (size_t i = 0; i < kMeasured; ++i) {
    x = x * kGeneratorMultiplier + kGeneratorIncrement;
    record->values[kFirstMeasured + i].real = static_cast<ViReal64>((x >> 16) & 0x7FFF) / kGeneratorMax;
  }
  for (size_t i = 0; i < kTemperatureFields; ++i)
    record->values[kFirstTemperature + i].real = kSimulatedTemperatureField;
  return Ivi_SetAttributeViInt32(vi, VI_NULL, MRVKT5810_ATTR_SIMULATION_RANDOM_STATE, IVI_VAL_SET_CACHE_ONLY,
                                 static_cast<ViInt32>(x));
}

// Field I's store: the value scaled as its row says (a field of unit scale stored exactly as read).
template <size_t I>
__attribute__((always_inline)) inline ViStatus storeField(ViSession vi, ViConstString channelName,
                                                          const Record& record) {
  constexpr RecordField kField = kRecordFields[I];
  if constexpr (kField.kind == FieldKind::Real) {
    ViReal64 real = record.values[I].real;
    if constexpr (kField.multiply != kField.divide) real = real * kField.multiply / kField.divide;
    return Ivi_SetAttributeViReal64(vi, channelName, kField.attribute, IVI_VAL_SET_CACHE_ONLY, real);
  } else {
    return Ivi_SetAttributeViInt32(vi, channelName, kField.attribute, IVI_VAL_SET_CACHE_ONLY,
                                   record.values[I].code);
  }
}

// Stores in record order, unrolled over the table; the first failing store ends the snapshot with the
// stores before it kept.
template <size_t... I>
ViStatus storeFields(std::index_sequence<I...>, ViSession vi, ViConstString channelName,
                     const Record& record) {
  ViStatus status = VI_SUCCESS;
  static_cast<void>((((status = storeField<I>(vi, channelName, record)) >= 0) && ...));
  return status < 0 ? status : VI_SUCCESS;
}

ViStatus storeRecord(ViSession vi, ViConstString channelName, const Record& record) {
  return storeFields(std::make_index_sequence<kFieldCount>{}, vi, channelName, record);
}

ViStatus initiateMeasurement(ViSession vi, ViConstString channelName) {
  core::SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status < 0) return status;
  Record record;
  if (Ivi_Simulating(vi)) {
    ViInt32 channel = 0;
    status = core::resolveChannel(vi, channelName, &channel);
    if (status < 0) return status;
    status = simulateRecord(vi, &record);
  } else {
    // The channel selection and the query leave together.
    const ViSession io = Ivi_IOSession(vi);
    status = core::selectChannelAndWrite(vi, io, channelName, kMeasureQuery);
    if (status < 0) return status;
    status = readRecord(vi, io, &record);
  }
  if (status < 0) return status;
  status = storeRecord(vi, channelName, record);
  if (status < 0) return status;
  return core::result(core::checkStatusAfterCall(vi));
}

// ---- Fetch ------------------------------------------------------------------------------------------

ViStatus get(ViSession vi, ViConstString channelName, ViAttr attribute, ViInt32* value) {
  return Ivi_GetAttributeViInt32(vi, channelName, attribute, 0, value);
}
ViStatus get(ViSession vi, ViConstString channelName, ViAttr attribute, ViReal64* value) {
  return Ivi_GetAttributeViReal64(vi, channelName, attribute, 0, value);
}

// The engine refuses a channel name the session does not have without recording it. A fetch resolves the
// name itself only on a path that fails, so that a refusal of the name is recorded at position 2 with
// "Channel Name" as the configure functions record it, while a fetch that succeeds looks the name up once,
// in the engine. Returns the refusal, or failure for a channel of the session.
ViStatus channelOrFailure(ViSession vi, ViConstString channelName, ViStatus failure) {
  ViInt32 channel = 0;
  const ViStatus status = core::resolveChannel(vi, channelName, &channel);
  return status < 0 ? status : failure;
}

// Reads count attributes into out[0..count-1] under the lock. A bad channel is reported before a null out,
// which is reported at position 3 with "Null address for <what>". The first failing read ends the fetch,
// the elements before it written.
template <typename T>
ViStatus fetch(ViSession vi, ViConstString channelName, const char* what, const ViAttr* attributes,
               size_t count, T* out) {
  core::SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status < 0) return status;
  if (out == nullptr) {
    status = channelOrFailure(vi, channelName, VI_SUCCESS);
    return status < 0 ? status : core::recordNullPointer(vi, 3, what);
  }
  for (size_t i = 0; i < count; ++i) {
    status = get(vi, channelName, attributes[i], &out[i]);
    if (status < 0) return channelOrFailure(vi, channelName, status);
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
ViStatus fetch(ViSession vi, ViConstString channelName, const char* what, const ViAttr (&attributes)[N],
               T* out) {
  return fetch(vi, channelName, what, attributes, N, out);
}

// The arguments are reported in their order: the channel, the type, then the pointer at position 4.
ViStatus fetchMeasurement(ViSession vi, ViConstString channelName, ViInt32 type, ViReal64* measurement) {
  core::SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status < 0) return status;
  const bool badType = type < 0 || type >= kMeasurementTypes;
  if (badType || measurement == nullptr) {
    status = channelOrFailure(vi, channelName, VI_SUCCESS);
    if (status < 0) return status;
    if (badType) return core::recordError(vi, MRVKT5810_ERROR_INVALID_VALUE, 3, "Measurement Type");
    return core::recordNullPointer(vi, 4, "Measurement");
  }
  status = get(vi, channelName, kMeasurements[type], measurement);
  if (status < 0) return channelOrFailure(vi, channelName, status);
  return core::result(status);
}

}  // namespace
}  // namespace kt5810::measure

namespace measure = kt5810::measure;

extern "C" ViStatus _VI_FUNC mrvKT5810_InitiateMeasurement(ViSession vi, ViConstString channelName) {
  return measure::initiateMeasurement(vi, channelName);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchOperationStatus(ViSession vi, ViConstString channelName,
                                                            ViInt32* operationStatus) {
  return measure::fetch(vi, channelName, "Operation Status", measure::kOperationStatus, operationStatus);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchOperationMode(ViSession vi, ViConstString channelName,
                                                          ViInt32* operationMode) {
  return measure::fetch(vi, channelName, "Operation Mode", measure::kOperationMode, operationMode);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchTime(ViSession vi, ViConstString channelName, ViReal64* time) {
  return measure::fetch(vi, channelName, "Time", measure::kTime, time);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchTemeratureArray(ViSession vi, ViConstString channelName,
                                                            ViReal64 temeratureArray[]) {
  return measure::fetch(vi, channelName, "Temperature Array", measure::kTemperatures, temeratureArray);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchMeasurement(ViSession vi, ViConstString channelName,
                                                        ViInt32 measurementType, ViReal64* measurement) {
  return measure::fetchMeasurement(vi, channelName, measurementType, measurement);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchAlarmStatus(ViSession vi, ViConstString channelName,
                                                        ViInt32* statusCode) {
  return measure::fetch(vi, channelName, "Status Code", measure::kAlarmStatus, statusCode);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_FetchErrorArray(ViSession vi, ViConstString channelName,
                                                       ViInt32 errorStatusArray[]) {
  return measure::fetch(vi, channelName, "Error Status Array", measure::kErrors, errorStatusArray);
}
