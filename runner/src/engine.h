// The run engine: runs profiles on their channels, and continues a killed run.
#pragma once

#include <string>
#include <vector>

#include "kt5810run.h"
#include "mrvKT5810.h"
#include "profile.h"

namespace kt5810run {

// Runs a valid profile on options.channel; returns a KT5810RUN_* status and why the test ended.
int runProfile(const Profile& profile, const kt5810run_options& options, std::string& reason);

struct ChannelProfile {
  const Profile* profile;
  int channel;  // 1 to 3
};

// Runs valid profiles on their channels at once, on one session; the status is the first channel's that
// did not complete (else KT5810RUN_OK), the reason names each channel's end.
int runProfiles(const std::vector<ChannelProfile>& channels, const kt5810run_options& options,
                std::string& reason);

// Continues the channels of a killed run in dir from their journals; options give the progress output.
int resumeRun(const std::string& dir, const kt5810run_options& options, std::string& reason);

// The emulator's pack for a [cell] charged to soc (%): the keys of its pack file and of EMUL:PACK:DEF, in
// that order; a name (chemistry, format) is quoted in the file.
struct PackKey {
  const char* key;
  std::string value;
  bool name;
};
std::vector<PackKey> emulatorPack(const Cell& cell, double soc);
// Why the emulator cannot build the pack of a profile's [cell] ("" when it can): a chemistry it has no model
// of ("FILE:LINE: the emulator models ...").
std::string unmodelledChemistry(const Profile& profile);

struct Shared;
class Run;

// The instrument's identity and the revisions, for each channel's metadata, into shared.
void readIdentity(Shared& shared, ViSession vi);

// Opens the session and runs every channel of a run made ready (each on a thread of its own when there
// are several); the run's status and the reason, as runProfiles gives them.
int runChannels(Shared& shared, const std::vector<Run*>& runs, bool resuming, std::string& reason);

}  // namespace kt5810run
