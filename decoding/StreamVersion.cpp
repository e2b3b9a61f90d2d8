#include "decoding/StreamVersion.h"

namespace tallowmere {

std::string StreamVersionName(int templateId) {
    if (templateId == SyslogStream) return "syslog";
    return std::to_string(templateId);
}

}  // namespace tallowmere
