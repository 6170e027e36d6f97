/*
 * Turns a status code into a fixed English sentence by searching one constant table from top to
 * bottom. The table is hidden in an unnamed namespace, so engineStatusText is the way in from
 * other code. Everything is built at compile time and never written afterwards, so lookups need no
 * lock, no set-up call and no particular start-up order. A code without a row gives nullptr, which
 * leaves the choice of a fallback text to the caller.
 */
#include "status_texts.h"
#include "status.h"

namespace ivi {

namespace {

// The parameter codes from VI_ERROR_PARAMETER1 on have no rows: their text names the parameter's
// position and is written for any position (see describe in errors.cpp).
constexpr StatusText kStatusTexts[] = {
    {kSuccess, "Success."},
    {IVI_ERROR_CANNOT_RECOVER, "Unrecoverable failure."},
    {IVI_ERROR_INSTRUMENT_STATUS, "The instrument reports an error; query it with the error query function."},
    {IVI_ERROR_CANNOT_OPEN_FILE, "The file cannot be opened."},
    {IVI_ERROR_READING_FILE, "The file cannot be read."},
    {IVI_ERROR_WRITING_FILE, "The file cannot be written."},
    {IVI_ERROR_DRIVER_MODULE_NOT_FOUND, "The driver module was not found."},
    {IVI_ERROR_CANNOT_LOAD_DRIVER_MODULE, "The driver module cannot be loaded."},
    {IVI_ERROR_INVALID_PATHNAME, "The path name is not valid."},
    {IVI_ERROR_INVALID_ATTRIBUTE, "The attribute ID is not known to this session."},
    {IVI_ERROR_IVI_ATTR_NOT_WRITABLE, "The attribute is not writable."},
    {IVI_ERROR_IVI_ATTR_NOT_READABLE, "The attribute is not readable."},
    {IVI_ERROR_INVALID_PARAMETER, "Invalid parameter."},
    {IVI_ERROR_INVALID_VALUE, "Invalid value for a parameter or attribute."},
    {IVI_ERROR_FUNCTION_NOT_SUPPORTED, "The function is not supported by this driver."},
    {IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED, "The attribute is not supported by this driver."},
    {IVI_ERROR_VALUE_NOT_SUPPORTED, "The value is not supported by this driver."},
    {IVI_ERROR_TYPES_DO_NOT_MATCH, "The value's type does not match the attribute's type."},
    {IVI_ERROR_NOT_INITIALIZED, "The session is not initialized."},
    {IVI_ERROR_UNKNOWN_CHANNEL_NAME, "Unknown channel or repeated capability name."},
    {IVI_ERROR_TOO_MANY_OPEN_FILES, "Too many files are open."},
    {IVI_ERROR_CHANNEL_NAME_REQUIRED, "A channel or repeated capability name is required."},
    {IVI_ERROR_MISSING_OPTION_NAME, "The option string has an entry without a name."},
    {IVI_ERROR_MISSING_OPTION_VALUE, "The option string has an entry without a value."},
    {IVI_ERROR_BAD_OPTION_NAME, "The option string has an unknown option name."},
    {IVI_ERROR_BAD_OPTION_VALUE, "The option string has an option value that is not valid."},
    {IVI_ERROR_OUT_OF_MEMORY, "Out of memory."},
    {IVI_ERROR_OPERATION_PENDING, "An operation is in progress."},
    {IVI_ERROR_NULL_POINTER, "A null pointer was passed where an address is required."},
    {IVI_ERROR_UNEXPECTED_RESPONSE, "Unexpected response from the instrument."},
    {IVI_ERROR_FILE_NOT_FOUND, "The file was not found."},
    {IVI_ERROR_INVALID_FILE_FORMAT, "The file format is not valid."},
    {IVI_ERROR_STATUS_NOT_AVAILABLE, "The instrument status is not available."},
    {IVI_ERROR_ID_QUERY_FAILED, "The instrument ID query failed."},
    {IVI_ERROR_RESET_FAILED, "The instrument reset failed."},
    {IVI_ERROR_RESOURCE_UNKNOWN, "The resource or logical name is not known."},
    {IVI_ERROR_ALREADY_INITIALIZED, "The driver is already initialized."},
    {IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE, "The simulation state cannot be changed."},
    {IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR,
     "The repeated capability selector has the wrong number of levels."},
    {IVI_ERROR_INVALID_RANGE_IN_SELECTOR, "The repeated capability selector has an invalid range."},
    {IVI_ERROR_UNKOWN_NAME_IN_SELECTOR, "The repeated capability selector has an unknown name."},
    {IVI_ERROR_BADLY_FORMED_SELECTOR, "The repeated capability selector is badly formed."},
    {IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, "Unknown physical repeated capability identifier."},
    {IVI_ERROR_INVALID_SESSION_HANDLE, "The session handle is not valid."},
    {IVI_WARN_NSUP_ID_QUERY, "Identification query is not supported."},
    {IVI_WARN_NSUP_RESET, "Reset is not supported."},
    {IVI_WARN_NSUP_SELF_TEST, "Self-test is not supported."},
    {IVI_WARN_NSUP_ERROR_QUERY, "Error query is not supported."},
    {IVI_WARN_NSUP_REV_QUERY, "Instrument revision query is not supported."},
    {VI_ERROR_FAIL_ID_QUERY, "Instrument identification query failed."},
    {VI_ERROR_INV_RESPONSE, "Error interpreting the instrument's response."},
    {VI_WARN_NSUP_ID_QUERY, "Identification query is not supported."},
    {VI_WARN_NSUP_RESET, "Reset is not supported."},
    {VI_WARN_NSUP_SELF_TEST, "Self-test is not supported."},
    {VI_WARN_NSUP_ERROR_QUERY, "Error query is not supported."},
    {VI_WARN_NSUP_REV_QUERY, "Revision query is not supported."},
};

}  // namespace

// The returned pointer refers to a string literal, so it stays valid for the whole run and must be
// neither freed nor written to. Only the number is compared: errors, warnings and success go
// through the same search, and the sign of the code plays no part. For example, kSuccess matches
// the first row and returns "Success." after one comparison.
const char* engineStatusText(ViStatus code) {
  // A plain scan puts no demand on the order of the rows, so a new row can go next to related
  // ones. The loop takes its bounds from the array, so there is no count to update.
  for (const StatusText& entry : kStatusTexts) {
    // The first matching row wins. If two macros ever had the same value, the later row would
    // never be reached, so a new code should be checked against the existing ones.
    if (entry.code == code) return entry.text;
  }
  // Reached for parameter-position codes and for codes a driver defines itself. Callers must test
  // for nullptr before they print or copy the text.
  return nullptr;
}

}  // namespace ivi
