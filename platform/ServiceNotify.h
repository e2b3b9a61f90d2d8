// Tells systemd how the service is doing (sd_notify). Where the service manager gave no
// notification socket (NOTIFY_SOCKET unset), nothing is sent.
#pragma once

namespace tallowmere {

void NotifyServiceReady();
// The service reads its configuration again; READY=1 follows when it has applied it.
void NotifyServiceReloading();
void NotifyServiceStopping();
void NotifyServiceStatus(const char* Text);

}  // namespace tallowmere
