/* How the driver reports errors, and how to read them.
 *
 *   example_error_handling RESOURCE
 *
 * Every function returns a status: 0 success, negative an error, positive a warning. After an error,
 * mrvKT5810_GetError gives the text of the session's first unread error (the status, the position of the
 * faulty argument, an elaboration) and clears it. Three kinds of error are shown:
 *   1. an argument the driver refuses itself (a channel that does not exist);
 *   2. a value outside the instrument's limits, refused before anything is sent;
 *   3. a command the instrument refuses: with QueryInstrStatus=1 the driver reads the event status
 *      register after each call and returns MRVKT5810_ERROR_INSTRUMENT_STATUS (0xBFFA0001);
 *      mrvKT5810_error_query then reads the instrument's own error queue. */
#include <stdio.h>

#include "mrvKT5810.h"

/* Prints the description of the last error and clears it. The first call with size 0 asks how large the
 * text is, so the buffer is never too small. */
static void explain(ViSession vi, ViStatus status) {
  ViStatus code = 0;
  ViChar text[1024];
  ViStatus needed = mrvKT5810_GetError(vi, &code, 0, VI_NULL);
  if (needed > (ViStatus)sizeof text) needed = (ViStatus)sizeof text;
  mrvKT5810_GetError(vi, &code, needed > 0 ? needed : (ViInt32)sizeof text, text);
  printf("  status 0x%08X\n  %s\n", (unsigned)status, text);
}

int main(int argc, char** argv) {
  ViSession vi = 0;
  ViStatus s;
  ViInt32 instrumentCode = 0;
  ViChar message[256];
  if (argc < 2) {
    fprintf(stderr, "usage: %s RESOURCE\n", argv[0]);
    return 2;
  }
  /* A failed open has no session: its error belongs to session 0 (this thread). */
  s = mrvKT5810_InitWithOptions(argv[1], VI_TRUE, VI_FALSE, "QueryInstrStatus=1", &vi);
  if (s < 0) {
    printf("open failed:\n");
    explain(0, s);
    return 1;
  }

  printf("1. channel \"CH4\":\n");
  s = mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH4", 1.0);
  if (s < 0) explain(vi, s);

  printf("2. 10000 A, beyond the instrument's current limit:\n");
  s = mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 10000.0);
  if (s < 0) explain(vi, s);

  /* The session is in charge/discharge mode, where the instrument refuses the battery simulator's
   * settings: the driver sends the command, and the status check finds the refusal. */
  printf("3. a battery simulator setting in charge/discharge mode:\n");
  s = mrvKT5810_ConfigureBatteryTotalCapacity(vi, "CH1", 5.0);
  if (s == MRVKT5810_ERROR_INSTRUMENT_STATUS) {
    explain(vi, s);
    if (mrvKT5810_error_query(vi, &instrumentCode, message) >= 0)
      printf("  instrument error %d: %s\n", (int)instrumentCode, message);
  }

  /* error_message turns any status into text, also without a session. */
  mrvKT5810_error_message(vi, MRVKT5810_ERROR_INVALID_VALUE, message);
  printf("0x%08X means: %s\n", (unsigned)MRVKT5810_ERROR_INVALID_VALUE, message);

  s = mrvKT5810_close(vi);
  return s < 0 ? 1 : 0;
}
