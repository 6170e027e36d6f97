/*
 * Supplies the engine with identity and revision texts and waits for the instrument to finish an
 * operation. Firmware, manufacturer and model are cut from one identity reply, which they request
 * as an engine attribute; idQueryResponseReadCallback fetches it from the instrument when the
 * engine needs it read. That attribute is the state they share. The driver revision is put
 * together from constants without instrument I/O. Each text goes back through
 * Ivi_SetValInStringCallback, while the operation wait returns only a status.
 */
#include "attributes/identity_callbacks.h"

#include <cstdio>
#include <cstring>

#include "visa.h"
#include "mrvKT5810.h"
#include "attributes/attribute_ids.h"
#include "core/frame.h"

namespace kt5810::attributes {

using namespace kt5810::core;
namespace {

constexpr size_t kRevisionSize = 256;
constexpr char kIdentityQuery[] = "*IDN?\n";
constexpr char kClearStatusCommand[] = "*CLS\n";
// This and the VISA number below are printed as they stand; neither library is asked for its
// version at run time.
constexpr double kEngineVersion = 20.0;
constexpr double kVisaSpecVersion = 5.7;

// "major.minor" read as a decimal number: 12.2 is 12.2 (shown 12.20), 3.10 is 3.1.
constexpr double versionNumber(int major, int minor) {
  // A minor of 12 becomes 1.2, then 0.12; a minor of 0 skips the loop.
  double fraction = minor;
  while (fraction >= 1.0) fraction /= 10.0;
  return major + fraction;
}

#if defined(__clang__)
// Clang defines __GNUC__ as well, so it has to be tested before GCC.
constexpr const char* kCompilerName = "Clang";
constexpr double kCompilerVersion = versionNumber(__clang_major__, __clang_minor__);
#elif defined(__GNUC__)
constexpr const char* kCompilerName = "GCC";
constexpr double kCompilerVersion = versionNumber(__GNUC__, __GNUC_MINOR__);
#else
constexpr const char* kCompilerName = "C++";
constexpr double kCompilerVersion = 0.0;
#endif

// Identity reply fields; each target holds 256 + 1 bytes within its 512-byte area.
constexpr char kFirmwareFieldFormat[] = "%*[^,],%*[^,],%*[^,],%256[^\r^\n]";
// A scanset needs at least one character, so an empty field, or an empty one before the wanted
// field, ends the scan and gives "".
constexpr char kManufacturerFieldFormat[] = "%256[^,]";
// For the reply "MAKER,UNIT,77,1.2,b" this gives "UNIT", and the firmware format gives "1.2,b",
// since its last scanset does not stop at commas.
constexpr char kModelFieldFormat[] = "%*[^,],%256[^,]";

// One field of the identity reply (read through the engine: cached, queried or simulated) handed to the
// engine as the attribute's value. A reply without the field gives "".
ViStatus identityField(ViSession vi, ViAttr attributeId, const char* format) {
  char reply[kCommandSize] = {};
  ViStatus status = Ivi_GetAttributeViString(vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, 0,
                                             static_cast<ViInt32>(sizeof reply), reply);
  if (status < 0) return status;
  char field[kCommandSize] = {};
  // Skipped fields do not count in the result, so 1 means the wanted field was stored. An empty
  // reply gives EOF, which this test also catches.
  if (std::sscanf(reply, format, field) != 1) field[0] = '\0';
  return result(Ivi_SetValInStringCallback(vi, attributeId, field));
}

}  // namespace

ViStatus driverRevisionReadCallback(ViSession vi, ViSession, ViConstString, ViAttr attributeId,
                                    const ViConstString) {
  char revision[kRevisionSize] = {};
  formatBounded(revision, sizeof revision,
                "Driver: mrvKT5810 %d.%d, Compiler: %s %3.2f, Components: IVIEngine %.2f, VISA-Spec %.2f",
                MRVKT5810_MAJOR_VERSION, MRVKT5810_MINOR_VERSION, kCompilerName, kCompilerVersion,
                kEngineVersion, kVisaSpecVersion);
  return result(Ivi_SetValInStringCallback(vi, attributeId, revision));
}

ViStatus firmwareRevisionReadCallback(ViSession vi, ViSession, ViConstString, ViAttr attributeId,
                                      const ViConstString) {
  return identityField(vi, attributeId, kFirmwareFieldFormat);
}

ViStatus manufacturerReadCallback(ViSession vi, ViSession, ViConstString, ViAttr attributeId,
                                  const ViConstString) {
  return identityField(vi, attributeId, kManufacturerFieldFormat);
}

ViStatus modelReadCallback(ViSession vi, ViSession, ViConstString, ViAttr attributeId, const ViConstString) {
  return identityField(vi, attributeId, kModelFieldFormat);
}

ViStatus idQueryResponseReadCallback(ViSession vi, ViSession io, ViConstString, ViAttr attributeId,
                                     const ViConstString) {
  // The length leaves out the terminating 0, which must not go to the instrument.
  ViStatus status = writeQuery(vi, io, kIdentityQuery, sizeof kIdentityQuery - 1);
  if (status < 0) return status;
  char reply[kResponseSize];
  // For 20 bytes received, the 0 goes to index 19. With none, that step is skipped, because count
  // - 1 would wrap around. A carriage return before the line feed stays in the reply, and the
  // firmware format stops at it.
  ViUInt32 count = 0;
  status = readResponse(vi, io, reply, &count);
  if (status < 0) return status;
  // The last byte received is the line feed, or the last character of a reply that filled the area.
  if (count >= 1) reply[count - 1] = '\0';
  return result(Ivi_SetValInStringCallback(vi, attributeId, reply));
}

// The wait ends early only if the instrument's enable registers turn the operation-complete bit
// into a service request; nothing here sets them.
ViStatus operationCompleteCallback(ViSession vi, ViSession io) {
  ViInt32 timeout = 0;
  ViStatus status = Ivi_GetAttributeViInt32(vi, VI_NULL, MRVKT5810_ATTR_OPC_TIMEOUT, 0, &timeout);
  if (status >= 0) {
    // Queuing is enabled before "*OPC" is sent, so that a request raised at once is not missed.
    status = viEnableEvent(io, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL);
    if (status >= 0) status = viPrintf(io, "*OPC\n");
    if (status >= 0)
      status = viWaitOnEvent(io, VI_EVENT_SERVICE_REQ, static_cast<ViUInt32>(timeout), VI_NULL, VI_NULL);
    if (status >= 0) status = viDisableEvent(io, VI_EVENT_SERVICE_REQ, VI_QUEUE);
    if (status >= 0) {
      status = viWrite(io, reinterpret_cast<ViConstBuf>(kClearStatusCommand), sizeof kClearStatusCommand - 1,
                       VI_NULL);
    }
    if (status >= 0) {
      ViUInt16 statusByte = 0;
      // The byte itself is not used: the serial poll acknowledges the service request.
      status = viReadSTB(io, &statusByte);
    }
    // Each step runs only while status is not negative, so the first failure is the one recorded
    // here.
    if (status < 0) recordError(vi, status, 0, nullptr);
  }
  // Runs on failure too, so that a request still queued cannot end the next wait early. Its own
  // status is ignored to keep the earlier one.
  viDiscardEvents(io, VI_EVENT_SERVICE_REQ, VI_QUEUE);
  return status;
}

}  // namespace kt5810::attributes
