// The service application: installing and removing the systemd unit ("/INSTALL", "/UNINSTALL"),
// and running the service module under systemd until SIGTERM.
#pragma once

#include <ostream>
#include <string>

#include "platform/TServiceManager.h"

namespace tallowmere {

// Installs the unit for ExePath and enables it: the before-install entry, the unit, the
// description, the after-install entry. Needs root; the exit status, with one line on Out or Err.
int InstallService(const TServiceManager& Manager, const std::string& ExePath, std::ostream& Out,
                   std::ostream& Err);
// Stops and disables the service and removes its unit. Needs root.
int UninstallService(const TServiceManager& Manager, std::ostream& Out, std::ostream& Err);

// Runs the service: start, readiness to systemd, SIGTERM (or SIGINT), stop; exit status 0.
// SIGHUP reads the configuration again (told to systemd as a reload).
int RunService(const TServiceManager& Manager);

// True when standard error is the journal's stream (systemd sets JOURNAL_STREAM for it).
bool StdErrIsJournal();

}  // namespace tallowmere
