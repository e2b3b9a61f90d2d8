// Builds IPFIX (NetFlow version 10) messages: a header, template and options template sets with
// enterprise and variable-length fields, and data sets of random records, with the row the
// collector must write for each record. The templates it sends: an IPv4 flow template with
// absolute times, an IPv6 flow template with uptimes, and an options template that gives the
// system init time those uptimes count from.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/loadgen/TExpectation.h"
#include "tools/loadgen/TRandom.h"
#include "tools/loadgen/TV9TemplateDef.h"

namespace tallowmere::loadgen {

struct TIpfixMessage {
    std::vector<std::uint8_t> Bytes;
    int Records = 0;  // data records, options records included
};

enum : std::uint16_t {
    ipfixIpv4TemplateId = 256,
    ipfixIpv6TemplateId = 257,
    ipfixOptionsTemplateId = 258
};
inline constexpr std::uint16_t IpfixVariableLength = 65535;

const TV9TemplateDef& IpfixIpv4Template();
const TV9TemplateDef& IpfixIpv6Template();
const TV9TemplateDef& IpfixOptionsTemplate();

class TIpfixEncoder {
  public:
    TIpfixEncoder(TRandom& rnd, std::uint32_t domain) : FRnd(rnd), FDomain(domain) {}
    // The export time of every message, instead of one drawn with the first.
    void SetExportTime(std::uint32_t unixSeconds) { FExportTime = unixSeconds; }

    // A new message. With templates, it starts with every template and one options record, so
    // that the uptimes of the records after it have their init time.
    void Begin(TIpfixMessage& out, bool templates, TExpectation* expect);
    // Adds records of def until `records` are in or the message would pass `payload` bytes
    // (at least one record); returns how many were added. Their rows go to expect when given.
    int AddData(TIpfixMessage& out, const TV9TemplateDef& def, int records, std::size_t payload,
                TExpectation* expect);
    void Finish(TIpfixMessage& out);

    // The collector's column names for def.
    // milliseconds: with a column of them after each time that has them.
    static TTextRow HeaderNames(const TV9TemplateDef& def, bool milliseconds = false);

  private:
    void AddTemplateSet(TIpfixMessage& out, const TV9TemplateDef& def);
    // Appends one random value of the field and returns its text; FMilliseconds is then the
    // text of its milliseconds, or empty for a value without them.
    std::string AddValue(std::vector<std::uint8_t>& out, const TV9FieldDef& f);

    TRandom& FRnd;
    std::uint32_t FDomain;
    std::uint32_t FSequence = 0;
    std::uint32_t FExportTime = 0;  // drawn with the first message, or set; it stays
    std::uint64_t FSystemInitMs = 0;
    bool FInitSent = false;  // the collector knows FSystemInitMs
    std::string FMilliseconds;
};

}  // namespace tallowmere::loadgen
