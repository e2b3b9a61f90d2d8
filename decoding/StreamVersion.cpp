#include "decoding/StreamVersion.h"

namespace tallowmere {

std::string StreamVersionName(int templateId) {
    if (templateId == SyslogStream) return "syslog";
    if (templateId == SFlowFlowStream) return "sflowflow";
    if (IsSFlowStream(templateId) && templateId >= SFlowCounterStreamBase)
        return "sflowcounter" + std::to_string(templateId - SFlowCounterStreamBase);
    return std::to_string(templateId);
}

}  // namespace tallowmere
