// Builds NetFlow V9 datagrams: a header, template and options template flowsets, and data
// flowsets of random records padded to four bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/loadgen/TExporterClock.h"
#include "tools/loadgen/TRandom.h"
#include "tools/loadgen/TSequenceSource.h"
#include "tools/loadgen/TV9TemplateDef.h"

namespace tallowmere::loadgen {

struct TV9Datagram {
    std::vector<std::uint8_t> Bytes;
    int Records = 0;  // data records, options records included
};

class TV9Encoder {
  public:
    // Exports at the current time, every flow of the hour before (TExporterClock).
    void SetClockNow(bool now) { FClockNow = now; }
    // Every header's uptime, in milliseconds, instead of one drawn for each.
    void SetUptime(std::uint32_t ms) { FUptime = ms; }

    TV9Encoder(TRandom& rnd, std::uint32_t sourceId, TSequenceSource& sequence)
        : FRnd(rnd), FSourceId(sourceId), FSequence(sequence) {}

    void Begin(TV9Datagram& out);
    // One template flowset (or options template flowset) holding every definition given.
    void AddTemplateFlowset(TV9Datagram& out, const std::vector<const TV9TemplateDef*>& defs,
                            bool options);
    void AddData(TV9Datagram& out, const TV9TemplateDef& def, int records);
    // Writes the header's record count.
    void Finish(TV9Datagram& out);

    // Appends the raw definition of one template record (options or not).
    static void WriteDefinition(std::vector<std::uint8_t>& out, const TV9TemplateDef& def);
    // Text of a field's bytes as the collector writes it, with the datagram's base time.
    static std::string FieldText(std::uint16_t type, const std::uint8_t* bytes, std::size_t length,
                                 std::uint32_t baseTime);
    static std::string ScopeText(const std::uint8_t* bytes, std::size_t length);
    // The most records of def that fit into `room` bytes of flowset data.
    static int RecordsThatFit(const TV9TemplateDef& def, std::size_t room);

  private:
    void FillField(const TV9FieldDef& f, std::uint8_t* p);

    bool FClockNow = false;
    std::optional<std::uint32_t> FUptime;
    TRandom& FRnd;
    std::uint32_t FSourceId;
    TSequenceSource& FSequence;  // datagram numbers of the source id
    TExporterClock FClock;
    std::size_t FHeaderCount = 0;
};

}  // namespace tallowmere::loadgen
