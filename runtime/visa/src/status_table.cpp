/*
 * Translates numeric VISA status codes into a symbolic name and an English description. The rows
 * of one constant table are built by a macro that takes the name from the code's own spelling, so
 * value and name come from a single token. The name lookup and the description lookup both go
 * through the same linear search, and each supplies its own fallback when the search finds
 * nothing. The table is read-only and initialised at compile time, so calls share no mutable state
 * and need no set-up or particular order.
 */
#include "status_table.h"

#include <cstdio>
#include <cstring>

namespace visa {
namespace {

// The # operator turns the argument into a string before any macro expansion, so
// VISA_STATUS(VI_ERROR_TMO, ...) stores the name "VI_ERROR_TMO" even if that constant is itself a
// macro for a number. Passing the code through a second macro first would lose this. The explicit
// cast is there because brace initialisation rejects narrowing conversions, which a constant of
// another type or range than ViStatus would otherwise cause. The initialisers follow the field
// order of StatusEntry: code, name, text.
#define VISA_STATUS(code, text) \
  { static_cast<ViStatus>(code), #code, text }

// The array takes its size from its rows, so a new code needs one more row and no count to update.
// Row order does not affect the result as long as the values are distinct; if two rows had the
// same value, the earlier one would answer for both. Name and text point to string literals, so
// pointers taken from a row stay valid for the whole run and must not be freed. Keep each text
// shorter than VI_FIND_BUFLEN, because describeStatus cuts off what does not fit; the present ones
// are under a hundred characters.
constexpr StatusEntry kStatusTable[] = {
    VISA_STATUS(VI_SUCCESS, "Operation completed successfully."),
    VISA_STATUS(VI_SUCCESS_EVENT_EN,
                "Specified event is already enabled for at least one of the specified mechanisms."),
    VISA_STATUS(VI_SUCCESS_EVENT_DIS,
                "Specified event is already disabled for at least one of the specified mechanisms."),
    VISA_STATUS(VI_SUCCESS_QUEUE_EMPTY, "Operation completed successfully, but the queue was already empty."),
    VISA_STATUS(VI_SUCCESS_TERM_CHAR, "The specified termination character was read."),
    VISA_STATUS(VI_SUCCESS_MAX_CNT, "The number of bytes read is equal to the input count."),
    VISA_STATUS(VI_SUCCESS_DEV_NPRESENT,
                "Session opened successfully, but the device at the specified address is not responding."),
    VISA_STATUS(VI_SUCCESS_TRIG_MAPPED,
                "The path from the trigger source to the destination is already mapped."),
    VISA_STATUS(VI_SUCCESS_QUEUE_NEMPTY,
                "Wait terminated successfully on receipt of an event; more events of that type are queued."),
    VISA_STATUS(
        VI_SUCCESS_NCHAIN,
        "Event handled successfully; do not invoke any other handlers on this session for this event."),
    VISA_STATUS(VI_SUCCESS_NESTED_SHARED, "Shared lock acquired; the session now holds nested shared locks."),
    VISA_STATUS(VI_SUCCESS_NESTED_EXCLUSIVE,
                "Exclusive lock acquired; the session now holds nested exclusive locks."),
    VISA_STATUS(VI_SUCCESS_SYNC, "Asynchronous operation request was performed synchronously."),
    VISA_STATUS(VI_WARN_QUEUE_OVERFLOW,
                "Some events were lost because more arrived than the queue could hold."),
    VISA_STATUS(VI_WARN_CONFIG_NLOADED, "The configuration could not be loaded; default values are in use."),
    VISA_STATUS(VI_WARN_NULL_OBJECT, "The object reference is VI_NULL or was never initialised."),
    VISA_STATUS(VI_WARN_NSUP_ATTR_STATE,
                "The attribute state is valid but not supported by this implementation."),
    VISA_STATUS(VI_WARN_UNKNOWN_STATUS, "The status code is not known to this library."),
    VISA_STATUS(VI_WARN_NSUP_BUF, "The specified buffer is not supported."),
    VISA_STATUS(
        VI_WARN_EXT_FUNC_NIMPL,
        "The operation succeeded, but a lower-level driver does not implement the extended function."),
    VISA_STATUS(VI_ERROR_SYSTEM_ERROR, "Unknown system error (miscellaneous error)."),
    VISA_STATUS(VI_ERROR_INV_OBJECT, "The given session or object reference is invalid."),
    VISA_STATUS(VI_ERROR_RSRC_LOCKED,
                "The resource is locked by another session; the operation was refused."),
    VISA_STATUS(VI_ERROR_INV_EXPR, "Invalid search expression."),
    VISA_STATUS(VI_ERROR_RSRC_NFOUND, "The resource is not present in the system or cannot be reached."),
    VISA_STATUS(VI_ERROR_INV_RSRC_NAME, "Invalid resource reference: the resource name could not be parsed."),
    VISA_STATUS(VI_ERROR_INV_ACC_MODE, "Invalid access mode."),
    VISA_STATUS(VI_ERROR_TMO, "Timeout expired before the operation completed."),
    VISA_STATUS(VI_ERROR_CLOSING_FAILED, "Unable to release the resources of the session or object."),
    VISA_STATUS(VI_ERROR_INV_DEGREE, "The specified degree is invalid."),
    VISA_STATUS(VI_ERROR_INV_JOB_ID, "The specified job identifier is invalid."),
    VISA_STATUS(VI_ERROR_NSUP_ATTR, "The attribute is not supported by the referenced object."),
    VISA_STATUS(VI_ERROR_NSUP_ATTR_STATE, "The attribute state is not supported by the referenced object."),
    VISA_STATUS(VI_ERROR_ATTR_READONLY, "The attribute is read-only."),
    VISA_STATUS(VI_ERROR_INV_LOCK_TYPE, "The specified lock type is not supported by this resource."),
    VISA_STATUS(VI_ERROR_INV_ACCESS_KEY, "The access key to the shared lock of the resource is invalid."),
    VISA_STATUS(VI_ERROR_INV_EVENT, "The event type is not supported by the resource."),
    VISA_STATUS(VI_ERROR_INV_MECH, "Invalid mechanism specified."),
    VISA_STATUS(VI_ERROR_HNDLR_NINSTALLED, "A handler could not be installed."),
    VISA_STATUS(VI_ERROR_INV_HNDLR_REF, "The handler reference is invalid or was not installed."),
    VISA_STATUS(VI_ERROR_INV_CONTEXT, "The event context is invalid."),
    VISA_STATUS(VI_ERROR_QUEUE_OVERFLOW,
                "The event queue overflowed; close the event contexts you received."),
    VISA_STATUS(VI_ERROR_NENABLED, "The session is not enabled to receive the event with this mechanism."),
    VISA_STATUS(VI_ERROR_ABORT, "The operation was aborted by the user."),
    VISA_STATUS(VI_ERROR_RAW_WR_PROT_VIOL, "Protocol violation during a raw write."),
    VISA_STATUS(VI_ERROR_RAW_RD_PROT_VIOL, "Protocol violation during a raw read."),
    VISA_STATUS(VI_ERROR_OUTP_PROT_VIOL, "The device reported an output protocol error."),
    VISA_STATUS(VI_ERROR_INP_PROT_VIOL, "The device reported an input protocol error."),
    VISA_STATUS(VI_ERROR_BERR, "Bus error during the transfer."),
    VISA_STATUS(VI_ERROR_IN_PROGRESS, "Another asynchronous operation is in progress."),
    VISA_STATUS(VI_ERROR_INV_SETUP,
                "The attributes are in an inconsistent state; the operation cannot start."),
    VISA_STATUS(VI_ERROR_QUEUE_ERROR, "The operation could not be queued."),
    VISA_STATUS(VI_ERROR_ALLOC, "Not enough memory or system resources for the operation."),
    VISA_STATUS(VI_ERROR_INV_MASK, "Invalid buffer mask."),
    VISA_STATUS(VI_ERROR_IO, "An input or output error occurred during the transfer."),
    VISA_STATUS(VI_ERROR_INV_FMT, "The format specifier is invalid."),
    VISA_STATUS(VI_ERROR_NSUP_FMT, "The format specifier is not supported."),
    VISA_STATUS(VI_ERROR_LINE_IN_USE, "The trigger line is in use."),
    VISA_STATUS(VI_ERROR_NSUP_MODE, "The mode is not supported."),
    VISA_STATUS(VI_ERROR_SRQ_NOCCURRED, "No service request was received for the session."),
    VISA_STATUS(VI_ERROR_INV_SPACE, "Invalid address space."),
    VISA_STATUS(VI_ERROR_INV_OFFSET, "Invalid offset."),
    VISA_STATUS(VI_ERROR_INV_WIDTH, "Invalid access width."),
    VISA_STATUS(VI_ERROR_NSUP_OFFSET, "The offset is not accessible on this hardware."),
    VISA_STATUS(VI_ERROR_NSUP_VAR_WIDTH, "Different source and destination widths are not supported."),
    VISA_STATUS(VI_ERROR_WINDOW_NMAPPED, "The session is not mapped to a window."),
    VISA_STATUS(VI_ERROR_RESP_PENDING, "A previous response is still pending (multiple query error)."),
    VISA_STATUS(VI_ERROR_NLISTENERS, "No listeners are present on the bus."),
    VISA_STATUS(VI_ERROR_NCIC, "The interface is not the controller in charge."),
    VISA_STATUS(VI_ERROR_NSYS_CNTLR, "The interface is not the system controller."),
    VISA_STATUS(VI_ERROR_NSUP_OPER, "The session or object does not support this operation."),
    VISA_STATUS(VI_ERROR_INTR_PENDING, "An interrupt is still pending from a previous call."),
    VISA_STATUS(VI_ERROR_ASRL_PARITY, "A parity error occurred during the transfer."),
    VISA_STATUS(VI_ERROR_ASRL_FRAMING, "A framing error occurred during the transfer."),
    VISA_STATUS(VI_ERROR_ASRL_OVERRUN, "An overrun error occurred: a character was lost."),
    VISA_STATUS(VI_ERROR_TRIG_NMAPPED, "The path from the trigger source to the destination is not mapped."),
    VISA_STATUS(VI_ERROR_NSUP_ALIGN_OFFSET, "The offset is not aligned for the access width."),
    VISA_STATUS(VI_ERROR_USER_BUF, "The user buffer is invalid or too small."),
    VISA_STATUS(VI_ERROR_RSRC_BUSY, "The resource is valid but cannot be accessed at the moment."),
    VISA_STATUS(VI_ERROR_NSUP_WIDTH, "The access width is not supported by this hardware."),
    VISA_STATUS(VI_ERROR_INV_PARAMETER, "The value of a parameter is invalid."),
    VISA_STATUS(VI_ERROR_INV_PROT, "The protocol is invalid."),
    VISA_STATUS(VI_ERROR_INV_SIZE, "Invalid size of window."),
    VISA_STATUS(VI_ERROR_WINDOW_MAPPED, "The session already has a mapped window."),
    VISA_STATUS(VI_ERROR_NIMPL_OPER, "The operation is not implemented."),
    VISA_STATUS(VI_ERROR_INV_LENGTH, "Invalid length."),
    VISA_STATUS(VI_ERROR_INV_MODE, "Invalid mode."),
    VISA_STATUS(VI_ERROR_SESN_NLOCKED, "The session does not hold a lock on the resource."),
    VISA_STATUS(VI_ERROR_MEM_NSHARED, "The device does not export any memory."),
    VISA_STATUS(VI_ERROR_LIBRARY_NFOUND, "A code library required by VISA could not be located or loaded."),
    VISA_STATUS(VI_ERROR_NSUP_INTR, "The interface cannot generate an interrupt at the requested level."),
    VISA_STATUS(VI_ERROR_INV_LINE, "The line parameter is invalid."),
    VISA_STATUS(VI_ERROR_FILE_ACCESS, "The file could not be opened (check its path and permissions)."),
    VISA_STATUS(VI_ERROR_FILE_IO, "An error occurred while accessing the file."),
    VISA_STATUS(VI_ERROR_NSUP_LINE, "The trigger line or mapping is not supported."),
    VISA_STATUS(VI_ERROR_NSUP_MECH, "The mechanism is not supported for the event type."),
    VISA_STATUS(VI_ERROR_INTF_NUM_NCONFIG,
                "The interface type is valid but the interface number is not configured."),
    VISA_STATUS(VI_ERROR_CONN_LOST, "The connection for the session has been lost."),
    VISA_STATUS(VI_ERROR_MACHINE_NAVAIL,
                "The remote machine does not exist or is not accepting connections."),
    VISA_STATUS(VI_ERROR_NPERMISSION, "Access to the remote machine is denied."),
};

#undef VISA_STATUS

}  // namespace

// Scans the table from the top and compares the full value, so neither the sign nor the severity
// of a code is interpreted here: a positive code without a row is as unknown as a negative one.
// VI_SUCCESS has a row of its own and is therefore found like an error code. The result points
// into the table and belongs to it.
const StatusEntry* findStatus(ViStatus code) {
  // The loop variable has to be a reference. With a copy, the address returned below would be that
  // of a local variable that is gone once the function returns.
  for (const StatusEntry& e : kStatusTable) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

// The result is non-null for every input, so it can go straight into a "%s" format. The fallback
// "VI_STATUS_UNKNOWN" is not the name of a row and differs from "VI_WARN_UNKNOWN_STATUS", which is
// what the warning code of that name gives.
const char* statusName(ViStatus code) {
  const StatusEntry* e = findStatus(code);
  return e ? e->name : "VI_STATUS_UNKNOWN";
}

// The return value tells whether the code was found, not whether the code itself means success:
// VI_ERROR_TMO gives its text and VI_SUCCESS. Even VI_WARN_UNKNOWN_STATUS gives VI_SUCCESS when
// passed in, because it has a row. In both cases desc receives a terminated string, so a caller
// may show it without looking at the result.
ViStatus describeStatus(ViStatus code, ViChar* desc) {
  const StatusEntry* e = findStatus(code);
  if (e) {
    // The bound is the constant VI_FIND_BUFLEN and not a size given by the caller, so desc must
    // have at least that much room. The text is passed as an argument to "%s" so that a percent
    // sign in a description would be copied and not read as a format.
    std::snprintf(desc, VI_FIND_BUFLEN, "%s", e->text);
    return VI_SUCCESS;
  }
  // The cast matches what %X expects and shows a negative code as its bit pattern: -1 becomes
  // 0xFFFFFFFF, and 5 becomes 0x00000005. With eight digits padded by zeros the message is 31
  // characters long.
  std::snprintf(desc, VI_FIND_BUFLEN, "Unknown status code 0x%08X.", static_cast<unsigned>(code));
  return VI_WARN_UNKNOWN_STATUS;
}

}  // namespace visa
