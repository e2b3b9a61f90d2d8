// The commands that ask rather than change: "status" asks the running collector (service or
// foreground run) through its metrics listener what each source receives, loses and writes;
// "templates" lists the templates kept in NetFlow.templates.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tallowmere {

// Prints the running collector's sources (state, rate over a second, totals, last datagram,
// losses) and the files or tables each stream writes, asking the listener of NetFlow.ini's
// MetricsAddress. 0 when answered; 1 when the collector cannot be asked (its listener is off or
// nobody answers), with a message on err.
int RunStatusCommand(std::ostream& out, std::ostream& err,
                     std::chrono::milliseconds interval = std::chrono::seconds(1));

// Prints every template of the state file: exporter, V9 or IPFIX, kind, domain, template id,
// fields and age. 0 when the file was read (also when it holds none); 1 when it is missing or
// cannot be trusted, with the reason on err.
int RunTemplatesCommand(std::ostream& out, std::ostream& err);

// One sample of the Prometheus text format.
struct TMetricSample {
    std::string Name;
    std::map<std::string, std::string> Labels;
    double Value = 0;
};
// The samples of a metrics text; lines that are not samples are skipped.
std::vector<TMetricSample> ParseMetricsText(const std::string& text);

// The fields of a stored template record of version (9 or 10) and kind (TStoredTemplate's):
// one text per field, its name and length ("IN_BYTES(4)"); false for a record that does not
// hold what it claims.
bool TemplateFieldTexts(const std::vector<std::uint8_t>& record, int version, int kind,
                        std::vector<std::string>& fields);

}  // namespace tallowmere
