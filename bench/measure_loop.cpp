// kt5810-measure-loop: a fixed number of live InitiateMeasurement + FetchMeasurement calls against a
// responder in another process, for instruction counts. Run it under callgrind with two loop lengths;
// the difference of the totals divided by the difference of the lengths is the cost of one call pair,
// without the start-up and the first calls' lazy binding.
//
//   build/bin/kt5810-responder &          # prints "listening on 127.0.0.1:PORT"
//   valgrind --tool=callgrind build/bin/kt5810-measure-loop PORT 2000 [status_check]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mrvKT5810.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kt5810-measure-loop PORT LOOPS [0|1 status checking]\n");
    return 2;
  }
  // The build tree's engine and VISA, unless the caller names others.
  setenv("IVI_ENGINE_LIBRARY", KT_IVI_LIBRARY, 0);
  setenv("VISA_LIBRARY", KT_VISA_LIBRARY, 0);
  setenv("IVI_CONFIG_STORE", "/nonexistent/ivi-config.toml", 0);

  const std::string resource = std::string("TCPIP0::127.0.0.1::") + argv[1] + "::SOCKET";
  const long loops = std::strtol(argv[2], nullptr, 10);
  const bool statusChecking = argc > 3 && std::strtol(argv[3], nullptr, 10) != 0;
  ViSession vi = 0;
  if (mrvKT5810_InitWithOptions(const_cast<ViChar*>(resource.c_str()), VI_TRUE, VI_FALSE,
                                statusChecking ? "QueryInstrStatus=1" : "QueryInstrStatus=0", &vi) < 0) {
    std::fprintf(stderr, "kt5810-measure-loop: cannot open %s\n", resource.c_str());
    return 1;
  }
  double sum = 0.0;
  for (long i = 0; i < loops; ++i) {
    ViReal64 volts = 0.0;
    if (mrvKT5810_InitiateMeasurement(vi, "CH1") != 0 ||
        mrvKT5810_FetchMeasurement(vi, "CH1", MRVKT5810_VAL_MEASURE_VOLTAGE, &volts) != 0) {
      std::fprintf(stderr, "kt5810-measure-loop: call %ld failed\n", i);
      mrvKT5810_close(vi);
      return 1;
    }
    sum += volts;
  }
  std::printf("%ld calls, mean voltage %.3f\n", loops, loops > 0 ? sum / static_cast<double>(loops) : 0.0);
  return mrvKT5810_close(vi) < 0;
}
