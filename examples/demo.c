/* kt5810-demo: a CC-CV charge of the pack on CH1, logged once a second.
 *
 *   kt5810-demo [options] RESOURCE     a live session (an instrument or the emulator)
 *   kt5810-demo [options] --simulate   a simulated session (fixed values, a few seconds only)
 *
 * The charge runs in two steps, as a battery lab runs it: constant current up to the charge voltage (the
 * instrument stops the step at the cutoff voltage), then constant voltage until the current has fallen to
 * the end current (the instrument stops the step at the cutoff current). Over-voltage, under-voltage,
 * over-current and over-capacity protections guard both steps. A snapshot of CH1 is taken every second of
 * test time; the log goes to a CSV file with unit-named columns and an SVG chart of voltage and current
 * beside it, and a summary closes the run.
 *
 * Against the emulator, --emulator-step advances its clock by one second before each snapshot (start it
 * with --time-scale 0), so a charge of hours runs in seconds; --speed X paces the snapshots for an emulator
 * started with --time-scale X. Against an instrument, leave both out: one snapshot per real second.
 *
 * The demo takes the user's locale (setlocale(LC_ALL, "")), as a lab's test program does: the messages on
 * the terminal write numbers the way the user reads them ("5,000 A" in a comma-decimal locale). The CSV log
 * and the SVG chart are files other programs read, so their numbers always have a '.' decimal point: they
 * are written under a C locale object (uselocale). Numbers on the command line are read with a '.' in any
 * locale, and also with the user's own decimal point. */
#define _POSIX_C_SOURCE 200809L

#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "mrvKT5810.h"

#define CHANNEL "CH1"
#define MAX_CHART_POINTS 2000

/* Operation status codes the instrument reports in its measurement record. */
enum {
  OP_IDLE = 0,
  OP_RUNNING = 1,
  OP_PAUSED = 2,
  OP_CUTOFF_VOLTAGE = 3,
  OP_CUTOFF_CURRENT = 4,
  OP_CUTOFF_TIME = 5,
  OP_PROTECTION = 6
};

typedef struct {
  const char* resource;
  int simulate;
  int emulatorStep;
  double speed;         /* simulated seconds per real second */
  double chargeCurrent; /* A, constant-current step */
  double chargeVoltage; /* V, end of the constant-current step and level of the constant-voltage step */
  double endCurrent;    /* A, end of the constant-voltage step */
  double minVoltage;    /* V, under-voltage protection */
  double maxCapacity;   /* Ah, over-capacity protection per step */
  double maxTime;       /* s, limit of the whole test (and cutoff time of each step) */
  const char* csvPath;
  const char* svgPath;
  int progressEvery; /* s between progress lines */
} Options;

/* One snapshot, as logged. */
typedef struct {
  double testTime, stepTime, voltage, current, power, capacity, energy, stepCapacity, stepEnergy, dcir;
  double temperatures[8];
  ViInt32 step, operationStatus, alarm;
} Sample;

/* What the chart needs of the run; thinned to at most MAX_CHART_POINTS by keeping every n-th sample. */
typedef struct {
  double time[MAX_CHART_POINTS], voltage[MAX_CHART_POINTS], current[MAX_CHART_POINTS];
  int count, stride, seen;
} Chart;

static Chart chart;

/* The C locale, for the files and for the command line; made once at start-up. */
static locale_t cLocale;

static void usage(FILE* out) {
  fputs(
      "usage: kt5810-demo [options] RESOURCE | --simulate\n"
      "  RESOURCE               VISA resource, e.g. TCPIP0::192.168.1.20::5025::SOCKET\n"
      "  --simulate             simulated session (no instrument)\n"
      "  --emulator-step        advance the emulator's clock by 1 s per snapshot (EMUL:STEP)\n"
      "  --speed X              emulator runs X times real time: pace snapshots to match\n"
      "  --charge-current A     constant-current level (default 5)\n"
      "  --charge-voltage V     charge voltage (default 58.8)\n"
      "  --end-current A        end of the constant-voltage step (default 0.5)\n"
      "  --min-voltage V        under-voltage protection (default 36)\n"
      "  --max-capacity Ah      over-capacity protection (default 12)\n"
      "  --max-time s           longest test time (default 14400; 5 when simulating)\n"
      "  --csv FILE             log file (default kt5810-demo.csv; the chart goes beside it as .svg)\n"
      "  --progress s           seconds of test time between progress lines (default 600)\n"
      "  --version              print the program name and version, then exit\n"
      "  -h, --help             this text, then exit\n",
      out);
}

static int parseNumberHere(const char* text, double* value) {
  char* end = NULL;
  *value = strtod(text, &end);
  return end != text && *end == '\0' && isfinite(*value);
}

/* "2.5" in any locale; "2,5" too where the user's locale writes it so. */
static int parseNumber(const char* text, double* value) {
  locale_t user = uselocale(cLocale);
  int ok = parseNumberHere(text, value);
  uselocale(user);
  return ok || parseNumberHere(text, value);
}

static int parseOptions(int argc, char** argv, Options* o) {
  static char svgPath[4096];
  int maxTimeGiven = 0;
  o->resource = NULL;
  o->simulate = 0;
  o->emulatorStep = 0;
  o->speed = 1.0;
  o->chargeCurrent = 5.0;
  o->chargeVoltage = 58.8;
  o->endCurrent = 0.5;
  o->minVoltage = 36.0;
  o->maxCapacity = 12.0;
  o->maxTime = 14400.0;
  o->csvPath = "kt5810-demo.csv";
  o->progressEvery = 600;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    double* number = NULL;
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      usage(stdout);
      exit(0);
    } else if (strcmp(a, "--version") == 0) {
      printf("kt5810-demo %s\n", KT_VERSION);
      exit(0);
    } else if (strcmp(a, "--simulate") == 0) {
      o->simulate = 1;
    } else if (strcmp(a, "--emulator-step") == 0) {
      o->emulatorStep = 1;
    } else if (strcmp(a, "--csv") == 0 && i + 1 < argc) {
      o->csvPath = argv[++i];
    } else if (a[0] == '-' && a[1] == '-' && i + 1 < argc) {
      double progress = 0.0;
      if (strcmp(a, "--speed") == 0)
        number = &o->speed;
      else if (strcmp(a, "--charge-current") == 0)
        number = &o->chargeCurrent;
      else if (strcmp(a, "--charge-voltage") == 0)
        number = &o->chargeVoltage;
      else if (strcmp(a, "--end-current") == 0)
        number = &o->endCurrent;
      else if (strcmp(a, "--min-voltage") == 0)
        number = &o->minVoltage;
      else if (strcmp(a, "--max-capacity") == 0)
        number = &o->maxCapacity;
      else if (strcmp(a, "--max-time") == 0)
        number = &o->maxTime, maxTimeGiven = 1;
      else if (strcmp(a, "--progress") == 0)
        number = &progress;
      if (number == NULL || !parseNumber(argv[++i], number) || *number < 0.0) {
        fprintf(stderr, "kt5810-demo: bad option or value: %s %s\n", a, i < argc ? argv[i] : "");
        return 0;
      }
      if (number == &progress) o->progressEvery = progress < 1.0 ? 1 : (int)progress;
    } else if (a[0] != '-' && o->resource == NULL) {
      o->resource = a;
    } else {
      fprintf(stderr, "kt5810-demo: unknown argument: %s\n", a);
      return 0;
    }
  }
  if (o->resource == NULL && !o->simulate) {
    usage(stderr);
    return 0;
  }
  if (o->speed <= 0.0 || o->endCurrent > o->chargeCurrent) {
    fprintf(stderr,
            "kt5810-demo: the speed must be positive and the end current at most the charge current\n");
    return 0;
  }
  if (o->simulate && !maxTimeGiven) o->maxTime = 5.0;
  /* The chart takes the log's name with .svg in place of .csv. */
  {
    size_t n = strlen(o->csvPath);
    if (n >= 4 && strcmp(o->csvPath + n - 4, ".csv") == 0) n -= 4;
    if (n + 5 > sizeof svgPath) {
      fprintf(stderr, "kt5810-demo: log file name too long\n");
      return 0;
    }
    memcpy(svgPath, o->csvPath, n);
    memcpy(svgPath + n, ".svg", 5);
    o->svgPath = svgPath;
  }
  return 1;
}

/* Prints the driver's description of a failed call; returns 1 when status is an error. */
static int failed(ViSession vi, ViStatus status, const char* what) {
  ViStatus code = 0;
  ViChar text[1024];
  if (status >= 0) return 0;
  text[0] = '\0';
  mrvKT5810_GetError(vi, &code, (ViInt32)sizeof text, text);
  fprintf(stderr, "kt5810-demo: %s failed (0x%08X)\n  %s\n", what, (unsigned)status, text);
  /* An instrument error: its own queue says which command it refused. */
  if (status == MRVKT5810_ERROR_INSTRUMENT_STATUS && vi != 0) {
    ViInt32 instrumentCode = 0;
    ViChar message[256];
    if (mrvKT5810_error_query(vi, &instrumentCode, message) >= 0)
      fprintf(stderr, "  instrument error %d: %s\n", (int)instrumentCode, message);
  }
  return 1;
}

/* The protections of both steps: they switch the output off when the pack leaves its safe area. */
static ViStatus configureProtections(ViSession vi, const Options* o) {
  ViStatus s = mrvKT5810_ConfigureOverVoltageProtection(vi, CHANNEL, VI_TRUE, o->chargeVoltage * 1.02);
  if (s >= 0) s = mrvKT5810_ConfigureUnderVoltageProtection(vi, CHANNEL, VI_TRUE, o->minVoltage);
  if (s >= 0) s = mrvKT5810_ConfigureOverCurrentProtection(vi, CHANNEL, o->chargeCurrent * 1.2);
  if (s >= 0) s = mrvKT5810_ConfigureOverCapacityProtection(vi, CHANNEL, o->maxCapacity);
  return s;
}

/* Step 1: constant current up to the charge voltage. */
static ViStatus configureConstantCurrent(ViSession vi, const Options* o) {
  ViStatus s = mrvKT5810_ConfigureSourceType(vi, CHANNEL, MRVKT5810_VAL_SOURCE_TYPE_CCC);
  if (s >= 0) s = mrvKT5810_ConfigureCCChargeCurrentLevel(vi, CHANNEL, o->chargeCurrent);
  if (s >= 0)
    s = mrvKT5810_ConfigureCCChargeVoltageCondition(vi, CHANNEL, o->chargeVoltage, o->chargeVoltage);
  if (s >= 0) s = mrvKT5810_ConfigureCutoffTime(vi, CHANNEL, o->maxTime);
  return s;
}

/* Step 2: constant voltage until the current has fallen to the end current. */
static ViStatus configureConstantVoltage(ViSession vi, const Options* o) {
  ViStatus s = mrvKT5810_ConfigureSourceType(vi, CHANNEL, MRVKT5810_VAL_SOURCE_TYPE_CVC);
  if (s >= 0) s = mrvKT5810_ConfigureCVChargeVoltageLevel(vi, CHANNEL, o->chargeVoltage);
  if (s >= 0) s = mrvKT5810_ConfigureCVChargeCurrentCondition(vi, CHANNEL, o->chargeCurrent, o->endCurrent);
  if (s >= 0) s = mrvKT5810_ConfigureCutoffTime(vi, CHANNEL, o->maxTime);
  return s;
}

/* Lets one second of test time pass: on the emulator by stepping its clock, elsewhere by waiting until
 * the next whole second (absolute deadlines, so the log does not drift). */
static ViStatus waitOneSecond(ViSession vi, const Options* o, struct timespec* deadline) {
  if (o->simulate) return VI_SUCCESS;
  if (o->emulatorStep) return mrvKT5810_WriteInstrData(vi, "EMUL:STEP 1\n");
  {
    long step = (long)(1e9 / o->speed);
    deadline->tv_sec += step / 1000000000L;
    deadline->tv_nsec += step % 1000000000L;
    if (deadline->tv_nsec >= 1000000000L) {
      deadline->tv_nsec -= 1000000000L;
      deadline->tv_sec += 1;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, deadline, NULL) != 0) {
    }
  }
  return VI_SUCCESS;
}

static ViStatus takeSnapshot(ViSession vi, Sample* s) {
  ViReal64 stepTime = 0.0;
  ViStatus st = mrvKT5810_InitiateMeasurement(vi, CHANNEL);
  if (st >= 0) st = mrvKT5810_FetchOperationStatus(vi, CHANNEL, &s->operationStatus);
  if (st >= 0) st = mrvKT5810_FetchTime(vi, CHANNEL, &stepTime);
  if (st >= 0) st = mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_VOLTAGE, &s->voltage);
  if (st >= 0) st = mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_CURRENT, &s->current);
  if (st >= 0) st = mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_POWER, &s->power);
  if (st >= 0) st = mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_CAPACITY, &s->stepCapacity);
  if (st >= 0) st = mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_WORK, &s->stepEnergy);
  if (st >= 0) st = mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_DCIR, &s->dcir);
  if (st >= 0) st = mrvKT5810_FetchTemeratureArray(vi, CHANNEL, s->temperatures);
  if (st >= 0) st = mrvKT5810_FetchAlarmStatus(vi, CHANNEL, &s->alarm);
  s->stepTime = stepTime;
  return st;
}

/* The log and the chart are written between these two: numbers with '.', whatever the user's locale. */
static locale_t fileNumbersBegin(void) {
  return uselocale(cLocale);
}

static void fileNumbersEnd(locale_t user) {
  uselocale(user);
}

static void writeCsvHeader(FILE* csv) {
  fputs(
      "Test Time / s,Step Index,Step Time / s,Voltage / V,Current / A,Power / W,Capacity / Ah,Energy / Wh,"
      "Step Capacity / Ah,Step Energy / Wh,DCIR / Ohm",
      csv);
  for (int i = 1; i <= 8; ++i) fprintf(csv, ",Temperature %d / degC", i);
  fputs(",Operation Status,Alarm Status\n", csv);
}

static void writeCsvRow(FILE* csv, const Sample* s) {
  locale_t user = fileNumbersBegin();
  fprintf(csv, "%.0f,%d,%.2f,%.3f,%.3f,%.3f,%.4f,%.4f,%.4f,%.4f,%.4f", s->testTime, (int)s->step, s->stepTime,
          s->voltage, s->current, s->power, s->capacity, s->energy, s->stepCapacity, s->stepEnergy, s->dcir);
  for (int i = 0; i < 8; ++i) fprintf(csv, ",%.2f", s->temperatures[i]);
  fprintf(csv, ",%d,%d\n", (int)s->operationStatus, (int)s->alarm);
  /* Each row reaches the file as it is written: a crash of the program loses at most the row it was on. */
  fflush(csv);
  fileNumbersEnd(user);
}

/* Keeps every stride-th sample; when the chart is full, drops every second point and doubles the stride. */
static void chartAdd(const Sample* s) {
  if (chart.stride == 0) chart.stride = 1;
  if (chart.seen++ % chart.stride != 0) return;
  if (chart.count == MAX_CHART_POINTS) {
    for (int i = 0; i < MAX_CHART_POINTS / 2; ++i) {
      chart.time[i] = chart.time[2 * i];
      chart.voltage[i] = chart.voltage[2 * i];
      chart.current[i] = chart.current[2 * i];
    }
    chart.count = MAX_CHART_POINTS / 2;
    chart.stride *= 2;
    chart.seen = 1;
  }
  chart.time[chart.count] = s->testTime;
  chart.voltage[chart.count] = s->voltage;
  chart.current[chart.count] = s->current;
  chart.count++;
}

/* A step of 1, 2 or 5 times a power of ten that cuts span into about five parts. */
static double niceStep(double span) {
  double raw = span / 5.0, magnitude, f;
  if (raw <= 0.0) return 1.0;
  magnitude = pow(10.0, floor(log10(raw)));
  f = raw / magnitude;
  return (f < 1.5 ? 1.0 : f < 3.5 ? 2.0 : f < 7.5 ? 5.0 : 10.0) * magnitude;
}

static void axisRange(const double* v, int n, double* lo, double* hi, double* step) {
  double mn = v[0], mx = v[0];
  for (int i = 1; i < n; ++i) {
    if (v[i] < mn) mn = v[i];
    if (v[i] > mx) mx = v[i];
  }
  if (mx - mn < 1e-9) {
    mn -= 0.5;
    mx += 0.5;
  }
  *step = niceStep(mx - mn);
  *lo = floor(mn / *step) * *step;
  *hi = ceil(mx / *step) * *step;
}

/* Voltage (left axis) and current (right axis) over test time in minutes. */
static int writeSvgFile(const char* path);

static int writeSvg(const char* path) {
  locale_t user = fileNumbersBegin();
  int ok = writeSvgFile(path);
  fileNumbersEnd(user);
  return ok;
}

static int writeSvgFile(const char* path) {
  const double W = 900, H = 480, L = 70, R = 830, T = 40, B = 420;
  double t0, t1, ts, v0, v1, vs, i0, i1, is;
  double minutes[MAX_CHART_POINTS];
  FILE* svg;
  if (chart.count < 2) return 1;
  for (int k = 0; k < chart.count; ++k) minutes[k] = chart.time[k] / 60.0;
  axisRange(minutes, chart.count, &t0, &t1, &ts);
  axisRange(chart.voltage, chart.count, &v0, &v1, &vs);
  axisRange(chart.current, chart.count, &i0, &i1, &is);
  svg = fopen(path, "w");
  if (svg == NULL) return 0;
  fprintf(
      svg,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
      "font-family=\"sans-serif\" font-size=\"12\">\n"
      "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
      "<text x=\"%.0f\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">KT5810 %s: CC-CV charge</text>\n",
      W, H, W, H, W / 2, CHANNEL);
  /* Grid and ticks: time below, voltage left, current right. */
  for (double t = t0; t <= t1 + ts / 2; t += ts) {
    double x = L + (t - t0) / (t1 - t0) * (R - L);
    fprintf(svg,
            "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#ddd\"/>"
            "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g</text>\n",
            x, T, x, B, x, B + 16, t);
  }
  for (double v = v0; v <= v1 + vs / 2; v += vs) {
    double y = B - (v - v0) / (v1 - v0) * (B - T);
    fprintf(svg,
            "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
            "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#1f77b4\">%g</text>\n",
            L, y, R, y, L - 6, y + 4, v);
  }
  for (double c = i0; c <= i1 + is / 2; c += is) {
    double y = B - (c - i0) / (i1 - i0) * (B - T);
    fprintf(svg, "<text x=\"%.0f\" y=\"%.1f\" fill=\"#d62728\">%g</text>\n", R + 6, y + 4, c);
  }
  fprintf(svg,
          "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#333\"/>\n"
          "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">Test Time / min</text>\n"
          "<text transform=\"translate(18 %.0f) rotate(-90)\" text-anchor=\"middle\" fill=\"#1f77b4\">"
          "Voltage / V</text>\n"
          "<text transform=\"translate(%.0f %.0f) rotate(90)\" text-anchor=\"middle\" fill=\"#d62728\">"
          "Current / A</text>\n",
          L, T, R - L, B - T, (L + R) / 2, B + 40, (T + B) / 2, W - 18, (T + B) / 2);
  fputs("<polyline fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"1.5\" points=\"", svg);
  for (int k = 0; k < chart.count; ++k)
    fprintf(svg, "%.1f,%.1f ", L + (minutes[k] - t0) / (t1 - t0) * (R - L),
            B - (chart.voltage[k] - v0) / (v1 - v0) * (B - T));
  fputs("\"/>\n<polyline fill=\"none\" stroke=\"#d62728\" stroke-width=\"1.5\" points=\"", svg);
  for (int k = 0; k < chart.count; ++k)
    fprintf(svg, "%.1f,%.1f ", L + (minutes[k] - t0) / (t1 - t0) * (R - L),
            B - (chart.current[k] - i0) / (i1 - i0) * (B - T));
  fputs("\"/>\n</svg>\n", svg);
  return fclose(svg) == 0;
}

static const char* endReason(ViInt32 operationStatus) {
  switch (operationStatus) {
    case OP_CUTOFF_VOLTAGE:
      return "cutoff voltage";
    case OP_CUTOFF_CURRENT:
      return "end current reached";
    case OP_CUTOFF_TIME:
      return "cutoff time";
    case OP_PROTECTION:
      return "protection tripped";
    case OP_IDLE:
      return "output off";
    default:
      return "test time limit";
  }
}

/* Runs one step until the instrument stops it (or the test time runs out); returns the status of the
 * last call, and the last snapshot in *last. */
static ViStatus runStep(ViSession vi, const Options* o, FILE* csv, ViInt32 step, Sample* last,
                        struct timespec* deadline) {
  const double timeOffset = last->testTime, capacityOffset = last->capacity, energyOffset = last->energy;
  ViStatus st = mrvKT5810_ResetTimer(vi, CHANNEL);
  if (st >= 0) st = mrvKT5810_SetTimerState(vi, CHANNEL, VI_TRUE);
  if (st >= 0) st = mrvKT5810_SetOutputState(vi, CHANNEL, MRVKT5810_VAL_OUTPUT_STATE_ON);
  for (double t = 1.0; st >= 0 && timeOffset + t <= o->maxTime; t += 1.0) {
    Sample s;
    st = waitOneSecond(vi, o, deadline);
    if (st >= 0) st = takeSnapshot(vi, &s);
    if (st < 0) break;
    s.step = step;
    s.testTime = timeOffset + t;
    s.capacity = capacityOffset + s.stepCapacity;
    s.energy = energyOffset + s.stepEnergy;
    writeCsvRow(csv, &s);
    chartAdd(&s);
    *last = s;
    if ((long)s.testTime % o->progressEvery == 0)
      printf("  %7.0f s  step %d  %8.3f V  %7.3f A  %8.4f Ah  %8.3f Wh  %5.1f degC\n", s.testTime, (int)step,
             s.voltage, s.current, s.capacity, s.energy, s.temperatures[0]);
    if (!o->simulate && s.operationStatus != OP_RUNNING && s.operationStatus != OP_PAUSED) break;
  }
  /* The output is off once the instrument stopped the step; switching it off again is harmless. */
  if (st >= 0) st = mrvKT5810_SetOutputState(vi, CHANNEL, MRVKT5810_VAL_OUTPUT_STATE_OFF);
  return st;
}

int main(int argc, char** argv) {
  Options o;
  ViSession vi = 0;
  ViStatus st;
  ViChar idn[256] = "";
  Sample last;
  FILE* csv;
  struct timespec deadline, started, finished;
  int ok;

  setlocale(LC_ALL, "");
  cLocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  if (cLocale == (locale_t)0) {
    perror("kt5810-demo: C locale");
    return 1;
  }
  if (!parseOptions(argc, argv, &o)) return 2;
  clock_gettime(CLOCK_MONOTONIC, &started);
  deadline = started;

  /* QueryInstrStatus=1: every call ends with "*ESR?", so an instrument error shows at the call that caused
   * it. The session opens in the charge/discharge output mode. */
  st =
      mrvKT5810_InitWithOptions(o.simulate ? "TCPIP0::127.0.0.1::5025::SOCKET" : o.resource, VI_TRUE, VI_TRUE,
                                o.simulate ? "QueryInstrStatus=1, Simulate=1" : "QueryInstrStatus=1", &vi);
  if (failed(0, st, "opening the session")) return 1;
  mrvKT5810_GetAttributeViString(vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, (ViInt32)sizeof idn, idn);
  printf("kt5810-demo: %s (%s)\n", o.simulate ? "simulated session" : o.resource, idn);
  printf("CC-CV charge on %s: %.3f A to %.3f V, then %.3f V until %.3f A\n", CHANNEL, o.chargeCurrent,
         o.chargeVoltage, o.chargeVoltage, o.endCurrent);

  csv = fopen(o.csvPath, "w");
  if (csv == NULL) {
    perror(o.csvPath);
    mrvKT5810_close(vi);
    return 1;
  }
  writeCsvHeader(csv);
  memset(&last, 0, sizeof last);

  st = configureProtections(vi, &o);
  if (st >= 0) st = configureConstantCurrent(vi, &o);
  ok = !failed(vi, st, "configuring the constant-current step");
  if (ok) ok = !failed(vi, runStep(vi, &o, csv, 1, &last, &deadline), "the constant-current step");
  /* The constant-voltage step follows only when the first one ended at its cutoff voltage. */
  if (ok && (last.operationStatus == OP_CUTOFF_VOLTAGE || (o.simulate && last.testTime < o.maxTime))) {
    st = configureConstantVoltage(vi, &o);
    ok = !failed(vi, st, "configuring the constant-voltage step");
    if (ok) ok = !failed(vi, runStep(vi, &o, csv, 2, &last, &deadline), "the constant-voltage step");
  }
  if (fclose(csv) != 0) {
    perror(o.csvPath);
    ok = 0;
  }
  if (!writeSvg(o.svgPath)) {
    perror(o.svgPath);
    ok = 0;
  }
  clock_gettime(CLOCK_MONOTONIC, &finished);

  printf("Summary\n");
  printf("  end          %s%s\n", endReason(last.operationStatus),
         last.alarm != 0 ? " (alarm status set, see the log)" : "");
  printf("  duration     %.0f s (%d:%02d:%02d)\n", last.testTime, (int)(last.testTime / 3600),
         (int)fmod(last.testTime / 60, 60), (int)fmod(last.testTime, 60));
  printf("  capacity     %.4f Ah\n", last.capacity);
  printf("  energy       %.4f Wh\n", last.energy);
  printf("  final        %.3f V, %.3f A, temperature 1 %.2f degC\n", last.voltage, last.current,
         last.temperatures[0]);
  printf("  log          %s, chart %s\n", o.csvPath, o.svgPath);
  printf("  run time     %.1f s\n",
         (double)(finished.tv_sec - started.tv_sec) + (finished.tv_nsec - started.tv_nsec) / 1e9);

  st = mrvKT5810_close(vi);
  if (failed(0, st, "closing the session")) ok = 0;
  /* A tripped protection is a failed charge. */
  return ok && last.operationStatus != OP_PROTECTION ? 0 : 1;
}
