// The strict reading of a settings file for unattended runs (--once, --headless): a cron job
// or a service must fail loudly on a typo, where the window falls back to its defaults.
#pragma once

#include <string>
#include <vector>

#include "net/error.h"

namespace quillet::app {

QUILLET_DECLARE_EXCEPTION(SettingsError, net::Error);

struct SettingsCheck {
  // Unknown sections and keys, each naming the nearest known one.
  std::vector<std::u16string> warnings;
  // Why the file cannot be used, naming the file, the key and the value; empty when it can.
  std::u16string error;
};

// Checks the file at path: an error when it is missing or cannot be read, when HOST or
// ATTACHMENTS is empty, PORT is not a number from 1 to 65535, AUTH=oauth2 goes with
// SECURITY=none, (with needs_interval) POLLINTERVAL is not a positive number of seconds,
// or (with needs_folder) ATTACHMENTS is missing.
SettingsCheck CheckSettingsFile(const std::string& path, bool needs_interval,
                                bool needs_folder = true);

}  // namespace quillet::app
