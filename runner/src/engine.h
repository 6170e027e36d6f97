// The run engine: opens the channel, arms the protections, drives the steps and logs every sample.
#pragma once

#include <string>

#include "kt5810run.h"
#include "profile.h"

namespace kt5810run {

// Runs a valid profile; returns a KT5810RUN_* status and why the test ended.
int runProfile(const Profile& profile, const kt5810run_options& options, std::string& reason);

void requestStop();
void clearStop();
bool stopRequested();

bool readWholeFile(const std::string& path, std::string& text);

}  // namespace kt5810run
