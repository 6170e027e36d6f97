/* libkt5810run: battery test profiles run on a KT5810 channel, logged as Battery Data Format files.
 *
 * A profile (TOML) is loaded into an opaque handle that holds either the parsed test or the reason it was
 * refused, and the warnings it deserves. A run takes the profile and the options below and returns when the
 * test has ended; its status says why (the kt5810 program exits with the same number). Nothing here throws,
 * and every text is returned in a buffer of the caller's. */
#ifndef KT5810RUN_HEADER
#define KT5810RUN_HEADER

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KT5810RUN_BUILDING_LIBRARY) && defined(__GNUC__)
#define KT5810RUN_API __attribute__((visibility("default")))
#else
#define KT5810RUN_API
#endif

#include "kt5810run_version.h" /* KT5810RUN_VERSION_STRING, the project's version */

/* Statuses, which are also the exit codes of the kt5810 program. */
#define KT5810RUN_OK 0              /* the profile is valid; the test ran to its end */
#define KT5810RUN_ERROR 1           /* the instrument, the driver, the emulator or a file failed */
#define KT5810RUN_USAGE 2           /* bad arguments (null pointers here, bad options in the program) */
#define KT5810RUN_PROFILE_INVALID 3 /* the profile was refused, or a run was asked for a refused one */
#define KT5810RUN_LIMIT 4           /* a limit of [limits] or a protection of the instrument ended the test */
#define KT5810RUN_INTERRUPTED 5     /* kt5810run_request_stop (SIGINT, SIGTERM) ended the test */

/* Where a run happens. */
#define KT5810RUN_TARGET_LIVE 0     /* an instrument at options.resource, in real time */
#define KT5810RUN_TARGET_EMULATE 1  /* an emulator started for the run, its clock moved by the run */
#define KT5810RUN_TARGET_SIMULATE 2 /* the driver's own simulation: no instrument, no physics */

/* Progress written to standard output while running. */
#define KT5810RUN_PROGRESS_NONE 0
#define KT5810RUN_PROGRESS_LINES 1    /* one line per step change, a status line a minute */
#define KT5810RUN_PROGRESS_TERMINAL 2 /* one line per step change, a status line refreshed in place */

typedef struct kt5810run_profile kt5810run_profile;

/* Reads and checks a profile file (a regular file of at most 1 MiB). *profile receives a handle whenever
 * memory allows, also for a refused profile (its error says why); the status is KT5810RUN_OK or
 * KT5810RUN_PROFILE_INVALID. */
KT5810RUN_API int kt5810run_profile_load(const char* path, kt5810run_profile** profile);
/* The same for a profile held in memory as a NUL-terminated text; path names it in messages and metadata. */
KT5810RUN_API int kt5810run_profile_parse(const char* text, const char* path, kt5810run_profile** profile);
KT5810RUN_API void kt5810run_profile_free(kt5810run_profile* profile);

/* "FILE:LINE: expected ..." for a refused profile, "" for a valid one. */
KT5810RUN_API const char* kt5810run_profile_error(const kt5810run_profile* profile);
KT5810RUN_API int kt5810run_profile_warning_count(const kt5810run_profile* profile);
/* "FILE:LINE: warning: ..."; null outside 0 .. count-1. */
KT5810RUN_API const char* kt5810run_profile_warning(const kt5810run_profile* profile, int index);
KT5810RUN_API int kt5810run_profile_step_count(const kt5810run_profile* profile);
/* The step as the run will drive it: source type, set points and ends, in SI units ("CCC 5 A, cutoff 58.8 V;
 * time 7200 s"); null outside 0 .. count-1. */
KT5810RUN_API const char* kt5810run_profile_step(const kt5810run_profile* profile, int index);
/* "estimated duration 1 h 20 min to 3 h, 480 to 1081 rows": the test's length from the cell's capacity, the
 * set points and the durations (a range where an end depends on the pack); "" for a refused profile. */
KT5810RUN_API const char* kt5810run_profile_estimate(const kt5810run_profile* profile);

/* How the runner drives a step of a source type ("CCC", "CPC", "CCD", "CPD", "CVC", "CVD"): the driver
 * functions that set its level and its condition, as mrvKT5810.h names them; the [limits] key the
 * condition's bound comes from ("voltage_max" for a charge without a cutoff voltage, "current_max" for the
 * current limit of a CV step; "" for none); and whether a step without that limit is refused (1) rather
 * than bounded by its cutoff alone (0). The texts are static. KT5810RUN_OK, or KT5810RUN_USAGE for another
 * name or a null pointer. */
KT5810RUN_API int kt5810run_step_calls(const char* sourceType, const char** levelFunction,
                                       const char** conditionFunction, const char** limitKey,
                                       int* limitRequired);

/* One snapshot of a channel, as the run takes it at every sample: mrvKT5810_InitiateMeasurement, then every
 * fetch function. Capacity and energy are signed as the run's table signs them (positive into the pack)
 * when sourceType names the step's source type ("CCC", ... as kt5810run_step_calls takes them); for null,
 * "" or another name they are the instrument's own figures. */
typedef struct kt5810run_sample {
  double voltage, current, power, capacity, work, resistance, time; /* V, A, W, Ah, Wh, ohm, s */
  double temperature[8];                                            /* degrees Celsius, probes 1 to 8 */
  int operationStatus, operationMode, alarmStatus;                  /* as the fetch functions give them */
  int errors[3];                                                    /* mrvKT5810_FetchErrorArray */
} kt5810run_sample;

/* Takes the snapshot on session vi (a ViSession of the driver) and channel ("CH1" to "CH3"). The status is
 * the first negative one a driver call returned (the session's error report is left for the caller to
 * read), else the first warning, else 0; *function (when not null) names the call it came from. Allocates
 * nothing. */
KT5810RUN_API int kt5810run_sample_channel(unsigned int vi, const char* channel, const char* sourceType,
                                           kt5810run_sample* sample, const char** function);

typedef struct kt5810run_options {
  int target;             /* KT5810RUN_TARGET_* */
  const char* resource;   /* VISA resource of a live instrument; ignored otherwise */
  int channel;            /* 1 to 3; 0 means 1 */
  const char* outDir;     /* folder of the run's files; null or "": runs/<start time>-<test name> */
  const char* emulator;   /* kt5810-emulator to start; null: $KT5810_EMULATOR, else beside the program */
  int progress;           /* KT5810RUN_PROGRESS_* */
  double reconnectWithin; /* s a lost link is tried again before the run ends as interrupted; 0: 60 */
  int force;              /* 1: reset a live instrument even with a channel's output on; 0: refuse then */
} kt5810run_options;

/* Runs the test. The reason it ended goes into message (size bytes, always terminated; may be null). The
 * folder is locked while the run works in it, and refused when it holds a run or another process has it
 * (KT5810RUN_ERROR); without outDir a folder taken already is followed by <name>-2, -3, ... A write that
 * fails ends the test (KT5810RUN_ERROR, output off); a program that sets a file size limit ignores SIGXFSZ,
 * as kt5810 and Python do. */
KT5810RUN_API int kt5810run_run(const kt5810run_profile* profile, const kt5810run_options* options,
                                char* message, size_t size);
/* Runs count (1 to 3) profiles at once, profiles[i] on channel channels[i] (distinct, 1 to 3; options.channel
 * is not used), on one instrument session: each channel has its own files, limits and end, and one channel's
 * end never stops the others. All are battery-simulator profiles or none. The status is the first channel's
 * (in the order given) that did not complete, else KT5810RUN_OK; message names each channel's end. */
KT5810RUN_API int kt5810run_run_channels(const kt5810run_profile* const* profiles, const int* channels,
                                         int count, const kt5810run_options* options, char* message,
                                         size_t size);
/* Continues a run that was killed (or whose host went down) from the journals in its folder, on the same
 * target: numbering, capacities and energies carry on, the table is appended to and the gap marked. The
 * options give the progress output (and the emulator); the rest comes from the journal. */
KT5810RUN_API int kt5810run_resume(const char* runDir, const kt5810run_options* options, char* message,
                                   size_t size);
/* Rewrites the cycle summaries (CH<n>.cycles.csv) and the plots (CH<n>.svg, CH<n>.cycles.svg) of every
 * channel table in a run folder from the files alone. What was written, or what failed, goes into message. */
KT5810RUN_API int kt5810run_report(const char* runDir, char* message, size_t size);
/* Asks a running test to end safely at its next sample: the output off, the journal left open, so that
 * kt5810run_resume continues it; a second request within 2 s of the first, while the test is still ending,
 * ends it for good. Async-signal-safe: a signal handler may call it. The request holds until
 * kt5810run_clear_stop. */
KT5810RUN_API void kt5810run_request_stop(void);
KT5810RUN_API void kt5810run_clear_stop(void);

#ifdef __cplusplus
}
#endif
#endif /* KT5810RUN_HEADER */
