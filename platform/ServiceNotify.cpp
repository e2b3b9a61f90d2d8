#include "platform/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <string>

namespace tallowmere {

void NotifyServiceReady() {
    sd_notify(0, "READY=1");
}

void NotifyServiceStopping() {
    sd_notify(0, "STOPPING=1");
}

void NotifyServiceStatus(const char* Text) {
    sd_notify(0, ("STATUS=" + std::string(Text)).c_str());
}

}  // namespace tallowmere
