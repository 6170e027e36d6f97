// The C interface: thin frames over the C++ inside, none of which lets an exception out.
#include <cmath>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "engine.h"
#include "kt5810run.h"
#include "profile.h"
#include "report.h"
#include "run_ending.h"
#include "step_calls.h"

// The opaque handle owns its Profile by value, whether valid or refused. The texts that the
// accessors below return point into it, so they last only until kt5810run_profile_free.
struct kt5810run_profile {
  kt5810run::Profile profile;
};

namespace {

// A non-empty error is the one mark of a refused profile; the run functions test the same field.
int statusOf(const kt5810run::Profile& p) {
  return p.error.empty() ? KT5810RUN_OK : KT5810RUN_PROFILE_INVALID;
}

// Cuts a text that does not fit and always terminates it: "refused" into 5 bytes gives "refu" and
// the NUL. A null buffer or size 0 is left alone, which is what lets callers pass no message
// buffer.
void copyText(const std::string& text, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Runs work (a status, and the reason it fills in) with no exception let out; the reason goes to message.
template <typename Work>
int guarded(char* message, size_t size, Work work) {
  try {
    std::string reason;
    // The reason is copied whatever the status, so a successful run can report its ending too.
    // When work throws, the reason it had filled in is lost and the exception's text takes its
    // place.
    int status = work(reason);
    copyText(reason, message, size);
    return status;
  } catch (const std::exception& e) {
    copyText(std::string("internal error: ") + e.what(), message, size);
    return KT5810RUN_ERROR;
  }
}

}  // namespace

extern "C" {

// A refused text still yields a handle, so the caller frees it after KT5810RUN_PROFILE_INVALID as
// well as after KT5810RUN_OK. *profile is nulled before anything can throw, so after
// KT5810RUN_ERROR it is null rather than stale.
KT5810RUN_API int kt5810run_profile_parse(const char* text, const char* path, kt5810run_profile** profile) {
  if (text == nullptr || profile == nullptr) return KT5810RUN_USAGE;
  *profile = nullptr;
  try {
    auto* handle = new kt5810run_profile{kt5810run::parseProfile(text, path != nullptr ? path : "profile")};
    *profile = handle;
    return statusOf(handle->profile);
  } catch (const std::exception&) {
    return KT5810RUN_ERROR;
  }
}

KT5810RUN_API int kt5810run_profile_load(const char* path, kt5810run_profile** profile) {
  if (path == nullptr || profile == nullptr) return KT5810RUN_USAGE;
  *profile = nullptr;
  try {
    std::string text;
    kt5810run::Profile read;
    read.path = path;
    // A file that cannot be read is treated like a refused profile: the error goes into a handle
    // that carries only the path and that text, and the status is KT5810RUN_PROFILE_INVALID, not
    // KT5810RUN_ERROR.
    read.error = kt5810run::readProfileFile(path, text);
    // The whole text, NUL bytes included, goes to the reader: they are refused there, on their line.
    auto* handle = new kt5810run_profile{read.error.empty() ? kt5810run::parseProfile(text, path) : read};
    *profile = handle;
    return statusOf(handle->profile);
  } catch (const std::exception&) {
    return KT5810RUN_ERROR;
  }
}

KT5810RUN_API void kt5810run_profile_free(kt5810run_profile* profile) {
  // Deleting null does nothing, so a handle that was never made can be passed here.
  delete profile;
}

KT5810RUN_API const char* kt5810run_profile_error(const kt5810run_profile* profile) {
  return profile != nullptr ? profile->profile.error.c_str() : "";
}

KT5810RUN_API int kt5810run_profile_warning_count(const kt5810run_profile* profile) {
  return profile != nullptr ? static_cast<int>(profile->profile.warnings.size()) : 0;
}

KT5810RUN_API const char* kt5810run_profile_warning(const kt5810run_profile* profile, int index) {
  // The sign is tested before the cast to size_t below, which would turn -1 into a huge index.
  if (profile == nullptr || index < 0 || index >= kt5810run_profile_warning_count(profile)) return nullptr;
  return profile->profile.warnings[static_cast<size_t>(index)].c_str();
}

KT5810RUN_API int kt5810run_profile_step_count(const kt5810run_profile* profile) {
  // Counts the described texts, the same vector kt5810run_profile_step indexes, so the count and
  // the valid indexes cannot drift apart.
  return profile != nullptr ? static_cast<int>(profile->profile.described.size()) : 0;
}

KT5810RUN_API const char* kt5810run_profile_step(const kt5810run_profile* profile, int index) {
  if (profile == nullptr || index < 0 || index >= kt5810run_profile_step_count(profile)) return nullptr;
  return profile->profile.described[static_cast<size_t>(index)].c_str();
}

KT5810RUN_API const char* kt5810run_profile_estimate(const kt5810run_profile* profile) {
  return profile != nullptr ? profile->profile.estimate.c_str() : "";
}

KT5810RUN_API int kt5810run_step_calls(const char* sourceType, const char** levelFunction,
                                       const char** conditionFunction, const char** limitKey,
                                       int* limitRequired) {
  if (sourceType == nullptr || levelFunction == nullptr || conditionFunction == nullptr ||
      limitKey == nullptr || limitRequired == nullptr)
    return KT5810RUN_USAGE;
  const kt5810run::StepCall* call = kt5810run::stepCallOf(sourceType);
  // A row without a level function is refused like an unknown name. The outputs are written only
  // after this check, so a caller's variables are unchanged on KT5810RUN_USAGE.
  if (call == nullptr || call->level == nullptr) return KT5810RUN_USAGE;
  *levelFunction = call->levelName;
  *conditionFunction = call->conditionName;
  *limitKey = kt5810run::limitKey(call->limit);
  *limitRequired = call->limitRequired ? 1 : 0;
  return KT5810RUN_OK;
}

KT5810RUN_API int kt5810run_sample_channel(unsigned int vi, const char* channel, const char* sourceType,
                                           kt5810run_sample* sample, const char** function) {
  // The sample is cleared only once the arguments are accepted; after that, fields that a failed
  // snapshot never reaches read as 0.
  if (channel == nullptr || sample == nullptr) return KT5810RUN_USAGE;
  *sample = kt5810run_sample{};
  ViStatus first = VI_SUCCESS;
  const char* where = "";
  // Keeps the first warning, or the error that stops the snapshot: no call is made after one fails.
  auto take = [&](ViStatus s, const char* name) {
    // Statuses 0, 5, 7, -3 in turn leave first at 0, 5, 5, -3: a later warning does not replace an
    // earlier one, but an error replaces a warning.
    if (s != VI_SUCCESS && (first == VI_SUCCESS || s < 0)) {
      first = s;
      where = name;
    }
    return s >= 0;
  };
  kt5810run_sample& m = *sample;
  // The position in this array is the measurement type passed to mrvKT5810_FetchMeasurement, 0 for
  // voltage to 5 for resistance. Reordering it would put readings into the wrong fields without
  // any error.
  ViReal64* values[] = {&m.voltage, &m.current, &m.power, &m.capacity, &m.work, &m.resistance};
  ViInt32 status = 0, mode = 0, alarm = 0, errors[3] = {};
  bool ok = take(mrvKT5810_InitiateMeasurement(vi, channel), "mrvKT5810_InitiateMeasurement");
  for (ViInt32 t = 0; ok && t < 6; ++t)
    ok = take(mrvKT5810_FetchMeasurement(vi, channel, t, values[t]), "mrvKT5810_FetchMeasurement");
  // The && skips every call after a failed one, so no later driver call comes between the failure
  // and the caller reading the session's error.
  ok = ok && take(mrvKT5810_FetchTime(vi, channel, &m.time), "mrvKT5810_FetchTime");
  ok = ok &&
       take(mrvKT5810_FetchTemperatureArray(vi, channel, m.temperature), "mrvKT5810_FetchTemperatureArray");
  ok = ok && take(mrvKT5810_FetchOperationStatus(vi, channel, &status), "mrvKT5810_FetchOperationStatus");
  ok = ok && take(mrvKT5810_FetchOperationMode(vi, channel, &mode), "mrvKT5810_FetchOperationMode");
  ok = ok && take(mrvKT5810_FetchAlarmStatus(vi, channel, &alarm), "mrvKT5810_FetchAlarmStatus");
  ok = ok && take(mrvKT5810_FetchErrorArray(vi, channel, errors), "mrvKT5810_FetchErrorArray");
  // The driver writes through ViInt32 pointers while the struct has plain int fields, hence the
  // locals and these copies.
  m.operationStatus = status;
  m.operationMode = mode;
  m.alarmStatus = alarm;
  for (int i = 0; i < 3; ++i) m.errors[i] = errors[i];
  const kt5810run::StepCall* row = sourceType != nullptr ? kt5810run::stepCallOf(sourceType) : nullptr;
  // The magnitude is taken first, so the sign depends on the step alone: with direction -1, a
  // reading of 2.5 or of -2.5 both become -2.5. A row with direction 0 keeps the instrument's own
  // sign.
  if (row != nullptr && row->direction != 0) {
    m.capacity = row->direction * std::fabs(m.capacity);
    m.work = row->direction * std::fabs(m.work);
  }
  // Holds "" when every call returned 0. The names are string literals, so the caller may keep the
  // pointer.
  if (function != nullptr) *function = where;
  return first;
}

KT5810RUN_API int kt5810run_run(const kt5810run_profile* profile, const kt5810run_options* options,
                                char* message, size_t size) {
  // Emptied first, so that a return for bad arguments does not leave an older text in the caller's
  // buffer.
  copyText("", message, size);
  if (profile == nullptr || options == nullptr) return KT5810RUN_USAGE;
  if (!profile->profile.error.empty()) {
    copyText(profile->profile.error, message, size);
    return KT5810RUN_PROFILE_INVALID;
  }
  return guarded(message, size, [&](std::string& reason) {
    return kt5810run::runProfile(profile->profile, *options, reason);
  });
}

KT5810RUN_API int kt5810run_run_channels(const kt5810run_profile* const* profiles, const int* channels,
                                         int count, const kt5810run_options* options, char* message,
                                         size_t size) {
  copyText("", message, size);
  if (profiles == nullptr || channels == nullptr || options == nullptr || count < 1 || count > 3)
    return KT5810RUN_USAGE;
  // Every entry is checked before runProfiles is called, so one bad entry keeps all channels from
  // starting. The checks sit inside guarded because the vector and the reason can throw when
  // memory runs out.
  return guarded(message, size, [&](std::string& reason) {
    std::vector<kt5810run::ChannelProfile> runs;
    for (int i = 0; i < count; ++i) {
      if (profiles[i] == nullptr || channels[i] < 1 || channels[i] > 3) return KT5810RUN_USAGE;
      // Compares with the entries accepted so far: channels 1, 2, 1 are refused at the third.
      for (const auto& r : runs)
        if (r.channel == channels[i]) return KT5810RUN_USAGE;
      if (!profiles[i]->profile.error.empty()) {
        reason = profiles[i]->profile.error;
        return KT5810RUN_PROFILE_INVALID;
      }
      // Comparing each profile with the first is enough to prove them all alike. profiles[0] has
      // already passed the null check, in the loop's first round.
      if (profiles[i]->profile.simulator.present != profiles[0]->profile.simulator.present) {
        // The driver takes the output mode once per session, and the instrument holds one for all channels.
        reason =
            "battery-simulator and charge/discharge profiles cannot run at once: the output mode is chosen "
            "once per session, for every channel";
        return KT5810RUN_USAGE;
      }
      // Only a pointer is stored, so the caller's profiles must stay alive until the call returns.
      runs.push_back({&profiles[i]->profile, channels[i]});
    }
    return kt5810run::runProfiles(runs, *options, reason);
  });
}

KT5810RUN_API int kt5810run_resume(const char* runDir, const kt5810run_options* options, char* message,
                                   size_t size) {
  copyText("", message, size);
  if (runDir == nullptr || options == nullptr) return KT5810RUN_USAGE;
  return guarded(message, size,
                 [&](std::string& reason) { return kt5810run::resumeRun(runDir, *options, reason); });
}

KT5810RUN_API int kt5810run_report(const char* runDir, char* message, size_t size) {
  copyText("", message, size);
  if (runDir == nullptr) return KT5810RUN_USAGE;
  return guarded(message, size, [&](std::string& reason) { return kt5810run::reportRun(runDir, reason); });
}

// Calls straight through, without guarded: that builds strings, which may allocate, and a signal
// handler must not.
KT5810RUN_API void kt5810run_request_stop(void) {
  kt5810run::requestStop();
}

KT5810RUN_API void kt5810run_clear_stop(void) {
  kt5810run::clearStop();
}

}  // extern "C"
