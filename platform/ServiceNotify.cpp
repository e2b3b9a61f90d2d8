#include "platform/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <ctime>
#include <string>

namespace tallowmere {

void NotifyServiceReady() {
    sd_notify(0, "READY=1");
}

void NotifyServiceReloading() {
    // Newer managers want the moment of the reload with it, from the monotonic clock.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long usec = static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
    sd_notify(0, ("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec)).c_str());
}

void NotifyServiceStopping() {
    sd_notify(0, "STOPPING=1");
}

void NotifyServiceStatus(const char* Text) {
    sd_notify(0, ("STATUS=" + std::string(Text)).c_str());
}

}  // namespace tallowmere
