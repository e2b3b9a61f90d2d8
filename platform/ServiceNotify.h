// Tells systemd how the service is doing (sd_notify). Where the service manager gave no
// notification socket (NOTIFY_SOCKET unset), nothing is sent.
#pragma once

namespace tallowmere {

void NotifyServiceReady();
void NotifyServiceStopping();
void NotifyServiceStatus(const char* Text);

}  // namespace tallowmere
