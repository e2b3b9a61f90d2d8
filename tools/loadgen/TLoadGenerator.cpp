#include "tools/loadgen/TLoadGenerator.h"

#include <algorithm>
#include <cstring>

#include "tools/loadgen/TBigEndianWriter.h"

namespace tallowmere::loadgen {

namespace {

// The largest UDP payloads: 65535 less 20 bytes of IPv4 header and 8 of UDP header, and for IPv6
// 65535 less the UDP header alone, as its length field leaves out the IP header.
constexpr std::size_t MaxIpv4Payload = 65507;
constexpr std::size_t MaxIpv6Payload = 65527;
// Larger than the collector's 65,520-byte receive limit.
static_assert(MaxIpv6Payload > 65520);

// Overwrites two bytes that are already there. The malformed builders use it to falsify counts and
// lengths after an encoder has written true ones.
void PutU16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    TBigEndianWriter(b).PatchU16(at, v);
}

// Stands in where no encoder rows go with a datagram. It lives as long as the program, so
// Truncated can keep a pointer to it.
const std::vector<TTextRow> NoRows;

}  // namespace

TLoadGenerator::TLoadGenerator(const TLoadOptions& options, bool ipv6Target,
                               TSequenceSource& sequence)
    : FOpt(options),
      FIpv6Target(ipv6Target),
      FWantRows(!options.ExpectFolder.empty()),
      FRnd(options.Seed),
      FClassic(FRnd, static_cast<std::uint8_t>(options.EngineType),
               static_cast<std::uint8_t>(options.EngineId), sequence),
      FV9(FRnd, options.SourceId, sequence),
      FIpfix(FRnd, options.SourceId),
      FSyslog(options.SyslogForm),
      FSFlow(FRnd, options.SourceId, sequence) {
    FClassic.SetClockNow(options.ClockNow);
    FV9.SetClockNow(options.ClockNow);
    if (options.Uptime >= 0) FV9.SetUptime(static_cast<std::uint32_t>(options.Uptime * 1000));
    if (options.ExportTime >= 0)
        FIpfix.SetExportTime(static_cast<std::uint32_t>(options.ExportTime));
    FExpect.SetMilliseconds(options.ExpectMilliseconds);
    BuildKinds();
    if (FWantRows && FOpt.TemplatesFrom > 0) KnowTemplatesBefore();
}

// With TemplatesFrom 10 and TemplateEvery 20 the answer is yes for 10, 30, 50 and so on. The first
// test also keeps the unsigned subtraction from wrapping, and TemplateEvery must not be zero. V9
// and IPFIX each pass a counter of their own.
bool TLoadGenerator::TemplatesDue(std::uint64_t sent) const {
    return sent >= FOpt.TemplatesFrom &&
           (sent - FOpt.TemplatesFrom) % static_cast<std::uint64_t>(FOpt.TemplateEvery) == 0;
}

void TLoadGenerator::KnowTemplatesBefore() {
    // The V9 model learns the templates from a datagram that is never sent, built by an encoder
    // of its own so that the sent datagrams keep their numbers and values.
    TRandom rnd(0);
    TSequenceSource sequence;
    TV9Encoder encoder(rnd, FOpt.SourceId, sequence);
    TV9Datagram dg;
    encoder.Begin(dg);
    if (!FFlowTemplates.empty()) encoder.AddTemplateFlowset(dg, FFlowTemplates, false);
    if (!FOptionsTemplates.empty()) encoder.AddTemplateFlowset(dg, FOptionsTemplates, true);
    encoder.Finish(dg);
    // Afterwards the model can read V9 data sent ahead of the first real templates, like a
    // collector that already had them.
    FV9Model.Receive(dg.Bytes, FExpect);
}

// Fills the template lists first, since the loop over versions draws the V9 kinds from them.
// Versions {5, 9} with templates {ipv4, options} give three kinds: classic 5, V9 ipv4 and V9
// options. The lists are filled even if version 9 is not asked for, so StartV9 can still send
// templates then.
void TLoadGenerator::BuildKinds() {
    for (const auto& name : FOpt.V9Templates) {
        if (name == "ipv4") FFlowTemplates.push_back(&V9Ipv4Template());
        if (name == "ipv6") FFlowTemplates.push_back(&V9Ipv6Template());
        if (name == "options") FOptionsTemplates.push_back(&V9OptionsTemplate());
    }
    for (int v : FOpt.Versions) {
        if (v == 8) {
            for (int a : FOpt.Aggregations) {
                FKinds.push_back({FindClassicLayout(8, static_cast<std::uint8_t>(a)), nullptr});
            }
        } else if (v == 9) {
            for (const auto* t : FFlowTemplates) FKinds.push_back({nullptr, t});
            for (const auto* t : FOptionsTemplates) FKinds.push_back({nullptr, t});
        } else if (v == 10) {
            for (const auto& name : FOpt.V9Templates) {
                if (name == "ipv4") FKinds.push_back({nullptr, nullptr, &IpfixIpv4Template()});
                if (name == "ipv6") FKinds.push_back({nullptr, nullptr, &IpfixIpv6Template()});
                if (name == "options")
                    FKinds.push_back({nullptr, nullptr, &IpfixOptionsTemplate()});
            }
        } else {
            FKinds.push_back({FindClassicLayout(static_cast<std::uint16_t>(v)), nullptr});
        }
    }
    // Drops entries for which no classic layout was found. After this each kind has exactly one
    // pointer set, and the rest of the class dereferences it without asking again.
    std::erase_if(FKinds, [](const TKind& k) { return !k.Classic && !k.V9 && !k.Ipfix; });
}

// Returns false when nothing is left to send. A limit of zero means none, and if both are set the
// first one reached ends the run. PaceFlows is the weight of the datagram in flows.
bool TLoadGenerator::Next(TOutgoing& out) {
    out.Bytes.clear();
    out.Records = 0;
    out.PaceFlows = 0;
    if (FOpt.Syslog) return NextSyslog(out);
    if (FKinds.empty()) return false;
    if (FOpt.SFlow) {
        if (FOpt.Flows > 0 && FFlowsSent >= FOpt.Flows) return false;
        if (FOpt.Datagrams > 0 && FValidSent >= FOpt.Datagrams) return false;
        NextSFlow(out, FOpt.Flows > 0 ? FOpt.Flows - FFlowsSent : UINT64_MAX);
        ++FValidSent;
        FFlowsSent += out.Records;
        out.PaceFlows = std::max(1, out.Records);
        return true;
    }
    // This opening datagram counts neither towards the limits nor in FV9Sent, and it carries
    // templates whatever TemplatesFrom says.
    if (!FOpt.Malformed.empty() && !FPrimed) {
        // Templates first, so that what the burst does to them can be seen afterwards.
        FPrimed = true;
        StartV9(true);
        FV9.Finish(FV9Dg);
        out.Bytes = FV9Dg.Bytes;
        out.PaceFlows = 1;
        Observe(out.Bytes, NoRows);
        return true;
    }
    // Without malformed kinds the bound is zero and the burst is skipped, whatever MalformedCount
    // holds. Malformed datagrams leave the flow and datagram limits untouched.
    if (FMalformedSent < (FOpt.Malformed.empty() ? 0 : FOpt.MalformedCount)) {
        ++FMalformedSent;
        NextMalformed(out);
        // Records stays 0 for malformed datagrams, so their weight comes from their size: 4800
        // bytes weigh as much as 100 flows, and 48 bytes or fewer as one.
        out.PaceFlows = std::max(1.0, static_cast<double>(out.Bytes.size()) / 48.0);
        return true;
    }
    if (FOpt.Flows > 0 && FFlowsSent >= FOpt.Flows) return false;
    if (FOpt.Datagrams > 0 && FValidSent >= FOpt.Datagrams) return false;
    // Passing on what is left lets the last datagram be cut down to the flow limit.
    NextValid(out, FOpt.Flows > 0 ? FOpt.Flows - FFlowsSent : UINT64_MAX);
    ++FValidSent;
    FFlowsSent += out.Records;
    out.PaceFlows = std::max(1, out.Records);
    return true;
}

// A fixed record count is capped only by the largest IPv4 datagram and ignores PayloadSize.
// Otherwise as many as fit are taken, and at least one even if it exceeds PayloadSize.
int TLoadGenerator::ClassicRecords(const TClassicLayout& layout) const {
    if (FOpt.RecordsPerDatagram > 0) {
        return std::min(FOpt.RecordsPerDatagram,
                        TClassicEncoder::RecordsThatFit(layout, MaxIpv4Payload));
    }
    return std::max(1, TClassicEncoder::RecordsThatFit(layout, FOpt.PayloadSize));
}

// The same rule as ClassicRecords, less the bytes already used by the header and any templates.
int TLoadGenerator::V9Records(const TV9TemplateDef& def, std::size_t used) const {
    if (FOpt.RecordsPerDatagram > 0) {
        return std::min(FOpt.RecordsPerDatagram,
                        TV9Encoder::RecordsThatFit(def, MaxIpv4Payload - used));
    }
    // The comparison keeps the subtraction from wrapping: with PayloadSize 1400, 220 used bytes
    // leave 1180, and 1450 used bytes leave 0 instead of a huge number.
    const std::size_t room =
        FOpt.PayloadSize > static_cast<int>(used) ? FOpt.PayloadSize - used : 0;
    return std::max(1, TV9Encoder::RecordsThatFit(def, room));
}

// A message counts as one record and one datagram, so the smaller of the two limits that are set
// decides. The message is built from FValidSent before it is raised, so the first has number 0.
bool TLoadGenerator::NextSyslog(TOutgoing& out) {
    if (FOpt.Flows > 0 && FFlowsSent >= FOpt.Flows) return false;
    if (FOpt.Datagrams > 0 && FValidSent >= FOpt.Datagrams) return false;
    out.Bytes = FSyslog.Message(FValidSent, FRnd);
    out.Records = 1;
    out.PaceFlows = 1;
    ++FValidSent;
    ++FFlowsSent;
    return true;
}

// Goes round the kinds by datagram and not by flow, so kinds with more records per datagram send
// more flows.
void TLoadGenerator::NextValid(TOutgoing& out, std::uint64_t flowsLeft) {
    const TKind kind = FKinds[FNextKind++ % FKinds.size()];
    if (kind.Ipfix) {
        ValidIpfix(*kind.Ipfix, flowsLeft, out);
    } else if (kind.Classic) {
        const auto n = std::min<std::uint64_t>(ClassicRecords(*kind.Classic), flowsLeft);
        ValidClassic(*kind.Classic, static_cast<int>(n), out);
    } else {
        // Counts V9 datagrams only, so other kinds in between do not delay the templates. StartV9
        // has to run before V9Records, because templates take room from the data.
        const bool templates = TemplatesDue(FV9Sent++);
        StartV9(templates);
        const auto n = std::min<std::uint64_t>(V9Records(*kind.V9, FV9Dg.Bytes.size()), flowsLeft);
        ValidV9(*kind.V9, static_cast<int>(n), out);
    }
}

void TLoadGenerator::NextSFlow(TOutgoing& out, std::uint64_t flowsLeft) {
    const int fit =
        FOpt.RecordsPerDatagram > 0
            ? std::min(FOpt.RecordsPerDatagram, TSFlowEncoder::SamplesThatFit(MaxIpv4Payload))
            : TSFlowEncoder::SamplesThatFit(static_cast<std::size_t>(FOpt.PayloadSize));
    const int samples = static_cast<int>(std::min<std::uint64_t>(fit, flowsLeft));
    // FValidSent is raised only after this call, so the flag is true for the first datagram and
    // then for every CounterEvery-th: with 10, for 0, 10, 20. CounterEvery must not be zero.
    FSFlow.Encode(samples, FValidSent % static_cast<std::uint64_t>(FOpt.CounterEvery) == 0,
                  out.Bytes);
    out.Records = samples;
}

// The classic encoder supplies the rows along with the bytes, and Observe hands both to the model.
void TLoadGenerator::ValidClassic(const TClassicLayout& layout, int records, TOutgoing& out) {
    FClassic.Encode(layout, records, FWantRows, FClassicDg);
    out.Bytes = FClassicDg.Bytes;
    out.Records = records;
    Observe(out.Bytes, FClassicDg.Rows);
}

// Leaves the datagram open for data flowsets; callers must end it with Finish. An empty template
// list gets no flowset.
void TLoadGenerator::StartV9(bool templates) {
    FV9.Begin(FV9Dg);
    if (!templates) return;
    if (!FFlowTemplates.empty()) FV9.AddTemplateFlowset(FV9Dg, FFlowTemplates, false);
    if (!FOptionsTemplates.empty()) FV9.AddTemplateFlowset(FV9Dg, FOptionsTemplates, true);
}

void TLoadGenerator::ValidV9(const TV9TemplateDef& def, int records, TOutgoing& out) {
    FV9.AddData(FV9Dg, def, records);
    FV9.Finish(FV9Dg);
    out.Bytes = FV9Dg.Bytes;
    out.Records = records;
    // No rows are passed, because the V9 model works from the bytes and the templates it has
    // received.
    Observe(out.Bytes, NoRows);
}

void TLoadGenerator::ValidIpfix(const TV9TemplateDef& def, std::uint64_t flowsLeft,
                                TOutgoing& out) {
    TExpectation* expect = FWantRows ? &FExpect : nullptr;
    FIpfix.Begin(FIpfixMsg, TemplatesDue(FIpfixSent++), expect);
    // 65535 stands for no count of its own, as the payload limit then stops AddData. With a fixed
    // count it is the other way round, and the payload is only bounded by the largest IPv4
    // datagram.
    const int fit = FOpt.RecordsPerDatagram > 0 ? FOpt.RecordsPerDatagram : 65535;
    const std::size_t payload =
        FOpt.RecordsPerDatagram > 0 ? MaxIpv4Payload : static_cast<std::size_t>(FOpt.PayloadSize);
    // The options record that Begin may have added counts as a flow: with 10 left and one already
    // in, at most 9 follow. The lower bound of 1 keeps the subtraction from wrapping and leaves
    // room for one record of def.
    const auto left = flowsLeft > static_cast<std::uint64_t>(FIpfixMsg.Records)
                          ? flowsLeft - static_cast<std::uint64_t>(FIpfixMsg.Records)
                          : 1;
    FIpfix.AddData(FIpfixMsg, def, static_cast<int>(std::min<std::uint64_t>(fit, left)), payload,
                   expect);
    FIpfix.Finish(FIpfixMsg);
    out.Bytes = FIpfixMsg.Bytes;
    out.Records = FIpfixMsg.Records;
    // The rows are the encoder's; the models see the version change.
    Observe(out.Bytes, NoRows);
}

// Leaves out IPFIX kinds, because the callers handle only a classic layout or a V9 template.
// FKinds must therefore hold at least one of those two.
TLoadGenerator::TKind TLoadGenerator::MalformedKind() {
    std::vector<TKind> kinds;
    for (const TKind& k : FKinds)
        if (!k.Ipfix) kinds.push_back(k);
    return kinds[FRnd.Below(kinds.size())];
}

// Must see datagrams in the order they are sent, after their bytes are final. The classic model
// gets each one, whatever its version; the V9 model gets those that start with the bytes 0 and 9,
// and the size test covers datagrams too short for a version.
void TLoadGenerator::Observe(std::span<const std::uint8_t> received,
                             const std::vector<TTextRow>& rows) {
    if (!FWantRows) return;
    FClassicModel.Receive(received, rows, FExpect);
    if (received.size() >= 2 && received[0] == 0 && received[1] == 9) {
        FV9Model.Receive(received, FExpect);
    }
}

void TLoadGenerator::NextMalformed(TOutgoing& out) {
    // Next has already raised FMalformedSent, so with three kinds the order is 1, 2, 0, 1 and so
    // on.
    switch (FOpt.Malformed[FMalformedSent % FOpt.Malformed.size()]) {
        case TMalformedKind::mkTruncated:
            Truncated(out);
            break;
        case TMalformedKind::mkLyingLengths:
            LyingLengths(out);
            break;
        case TMalformedKind::mkUnknownVersion:
            UnknownVersion(out);
            break;
        case TMalformedKind::mkTiny:
            Tiny(out);
            break;
        case TMalformedKind::mkTemplateFlood:
            TemplateFlood(out);
            break;
        case TMalformedKind::mkOversize:
            Oversize(out);
            break;
    }
}

void TLoadGenerator::Truncated(TOutgoing& out) {
    const TKind kind = MalformedKind();
    const std::vector<TTextRow>* rows = &NoRows;
    if (kind.Classic) {
        FClassic.Encode(*kind.Classic, ClassicRecords(*kind.Classic), FWantRows, FClassicDg);
        out.Bytes = FClassicDg.Bytes;
        rows = &FClassicDg.Rows;
    } else {
        StartV9(FRnd.OneIn(2));
        FV9.AddData(FV9Dg, *kind.V9, V9Records(*kind.V9, FV9Dg.Bytes.size()));
        FV9.Finish(FV9Dg);
        out.Bytes = FV9Dg.Bytes;
    }
    // Leaves between 0 bytes and one less than the full size, so something is always missing. The
    // encoder finished the datagram first, so its header still describes the whole.
    out.Bytes.resize(FRnd.Below(out.Bytes.size()));
    Observe(out.Bytes, *rows);
}

void TLoadGenerator::LyingLengths(TOutgoing& out) {
    const bool anyClassic =
        std::any_of(FKinds.begin(), FKinds.end(), [](auto& k) { return k.Classic; });
    const bool anyV9 = std::any_of(FKinds.begin(), FKinds.end(), [](auto& k) { return k.V9; });
    // The coin is tossed only when both sorts are present; with one sort no random number is spent
    // on the choice.
    if (anyClassic && (!anyV9 || FRnd.OneIn(2)))
        LyingClassic(out);
    else
        LyingV9(out);
}

void TLoadGenerator::LyingClassic(TOutgoing& out) {
    std::vector<const TClassicLayout*> layouts;
    for (const auto& k : FKinds) {
        if (k.Classic) layouts.push_back(k.Classic);
    }
    const TClassicLayout& layout = *layouts[FRnd.Below(layouts.size())];
    // One in ten may grow to the largest IPv4 datagram; the others keep to the usual record count.
    const bool jumbo = FRnd.OneIn(10);
    const int fit =
        jumbo ? TClassicEncoder::RecordsThatFit(layout, MaxIpv4Payload) : ClassicRecords(layout);
    const int records = static_cast<int>(FRnd.Between(1, fit));
    FClassic.Encode(layout, records, FWantRows, FClassicDg);
    std::uint16_t count = 0;
    // The body holds `records` records while the header claims none, fewer, more or the largest
    // number the field can hold. With 10 records the second case claims 0 to 9 and the third at
    // least 11.
    switch (FRnd.Below(4)) {
        case 0:
            count = 0;
            break;
        case 1:
            count = static_cast<std::uint16_t>(FRnd.Below(records));
            break;
        case 2:
            count = static_cast<std::uint16_t>(FRnd.Between(records + 1, 65535));
            break;
        default:
            count = 65535;
            break;
    }
    // Bytes 2 and 3 of a classic header are the record count.
    PutU16(FClassicDg.Bytes, 2, count);
    out.Bytes = FClassicDg.Bytes;
    Observe(out.Bytes, FClassicDg.Rows);
}

void TLoadGenerator::LyingV9(TOutgoing& out) {
    std::vector<const TV9TemplateDef*> defs;
    for (const auto& k : FKinds) {
        if (k.V9) defs.push_back(k.V9);
    }
    const TV9TemplateDef& def = *defs[FRnd.Below(defs.size())];
    // A reference to the vector itself, so it stays valid while the encoder and the writers below
    // append to the same datagram.
    auto& b = FV9Dg.Bytes;
    switch (FRnd.Below(5)) {
        case 0: {  // a data flowset that claims to reach beyond the datagram
            StartV9(FRnd.OneIn(2));
            const std::size_t start = b.size();
            FV9.AddData(FV9Dg, def, V9Records(def, start));
            const std::size_t length = b.size() - start;
            // The claimed end stays within 65535: a flowset at byte 20 may claim up to 65515.
            // Running past that is left to case 3.
            const std::size_t most = std::min<std::size_t>(65535 - start, 65535);
            PutU16(b, start + 2, static_cast<std::uint16_t>(FRnd.Between(length + 1, most)));
            break;
        }
        case 1: {  // a flowset shorter than its own header ends the walk
            StartV9(FRnd.OneIn(2));
            FV9.AddData(FV9Dg, def, V9Records(def, b.size()) / 2);
            TBigEndianWriter w(b);
            w.U16(FRnd.OneIn(2) ? def.Id : 0);
            w.U16(static_cast<std::uint16_t>(FRnd.Below(4)));
            // At least one record follows the bad header, so a reader that went on after it would
            // find data.
            FV9.AddData(FV9Dg, def, 1 + V9Records(def, b.size()) / 2);
            break;
        }
        case 2: {  // a template record announcing more field entries than its flowset holds
            StartV9(false);
            // Takes over def's ID, so the data flowset below refers to the template that this
            // record claims to define.
            TV9TemplateDef liar{def.Id, def.Options, {}, {{8, 4}, {12, 4}, {1, 4}}};
            if (liar.Options) liar.Scopes = {{2, 2}};
            const std::size_t start = b.size();
            TBigEndianWriter w(b);
            w.U16(liar.Options ? 1 : 0);
            w.U16(0);
            TV9Encoder::WriteDefinition(b, liar);
            // For a flow template the claim becomes a count of 10 to 1000 fields where 3 are
            // present; for an options template it is a scope length of 40 to 4000 bytes where one
            // 4-byte scope is present.
            const auto claim = static_cast<std::uint16_t>(FRnd.Between(40, 4000));
            if (liar.Options)
                PutU16(b, start + 4 + 2, claim);  // scope length
            else
                PutU16(b, start + 4 + 2, claim / 4);  // field count
            // The flowset's own length is true, so the lie lies in the record alone.
            PutU16(b, start + 2, static_cast<std::uint16_t>(b.size() - start));
            FV9.AddData(FV9Dg, def, V9Records(def, b.size()));
            break;
        }
        case 3: {  // a flowset chain that runs past the largest datagram there can be
            StartV9(true);
            TBigEndianWriter w(b);
            w.U16(def.Id);
            // Only 12 bytes are really there. The claimed end lies past 65535, since the
            // datagram's header comes before this flowset.
            w.U16(65535);
            w.Zeros(8);
            break;
        }
        default: {  // a template flowset whose length cuts its record short
            StartV9(false);
            const std::size_t start = b.size();
            TBigEndianWriter w(b);
            w.U16(def.Options ? 1 : 0);
            w.U16(0);
            TV9Encoder::WriteDefinition(b, def);
            const std::size_t full = b.size() - start;
            const std::size_t entries = def.Scopes.size() + def.Fields.size();
            // An entry takes 4 bytes, so the cut falls between entries and leaves room for a
            // flowset header. With 10 fields and no scopes the flowset has 48 bytes; cutting 3
            // entries makes it claim 36 while its record still announces 10 fields.
            const std::size_t cut = 4 * FRnd.Between(1, entries);
            PutU16(b, start + 2, static_cast<std::uint16_t>(full - cut));
            // What the cut leaves behind becomes a flowset of an unused ID, so that the walk
            // goes on to the data flowset.
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(start + full - cut), b.end(), 0);
            // Written after the zeroing, which would wipe it. In the same example this flowset has
            // ID 2 and length 12, exactly the bytes cut off.
            PutU16(b, start + full - cut, 2);
            PutU16(b, start + full - cut + 2, static_cast<std::uint16_t>(cut));
            FV9.AddData(FV9Dg, def, V9Records(def, b.size()));
            break;
        }
    }
    FV9.Finish(FV9Dg);
    out.Bytes = b;
    Observe(out.Bytes, NoRows);
}

void TLoadGenerator::UnknownVersion(TOutgoing& out) {
    // 0x0500 and 0x0900 are 5 and 9 with their two bytes swapped.
    static const std::uint16_t Versions[] = {0, 2, 3, 4, 10, 11, 12, 0x0500, 0x0900, 0xFFFF};
    // One in ten is empty and then has no version to write; the others have at least the two bytes
    // it needs.
    const std::size_t size = FRnd.OneIn(10) ? 0 : FRnd.Between(2, FOpt.PayloadSize);
    out.Bytes.resize(size);
    FRnd.Fill(out.Bytes);
    if (size >= 2) PutU16(out.Bytes, 0, Versions[FRnd.Below(std::size(Versions))]);
    Observe(out.Bytes, NoRows);
}

void TLoadGenerator::Tiny(TOutgoing& out) {
    const TKind kind = MalformedKind();
    std::size_t limit = 20;  // a V9 header alone holds no flowset
    std::uint16_t version = 9;
    if (kind.Classic) {
        // One byte short of a header and one record: for version 5, with 24 and 48 bytes, that is
        // 71.
        limit = kind.Classic->HeaderSize + kind.Classic->RecordSize - 1;
        version = kind.Classic->Version;
    }
    out.Bytes.resize(FRnd.Below(limit + 1));
    FRnd.Fill(out.Bytes);
    if (out.Bytes.size() >= 2) PutU16(out.Bytes, 0, version);
    // Past the version the content is random, so the engine bytes are set to those from the
    // options where the datagram is long enough to hold them. Version 8 also gets its aggregation
    // at byte 22.
    if (kind.Classic && kind.Classic->HasEngine && out.Bytes.size() > 21) {
        out.Bytes[20] = static_cast<std::uint8_t>(FOpt.EngineType);
        out.Bytes[21] = static_cast<std::uint8_t>(FOpt.EngineId);
        if (version == 8 && out.Bytes.size() > 22) out.Bytes[22] = kind.Classic->Aggregation;
    }
    Observe(out.Bytes, NoRows);
}

void TLoadGenerator::TemplateFlood(TOutgoing& out) {
    FV9.Begin(FV9Dg);
    auto& b = FV9Dg.Bytes;
    const std::size_t target = FRnd.OneIn(8) ? 60000 : FOpt.PayloadSize;
    // A record here has at most 3 scopes and 29 fields, well under the 200 bytes the inner loop
    // keeps free, so the target is not passed. Once less than that is left, each further round
    // adds only an empty 4-byte flowset, which still brings the loop to its end.
    while (b.size() + 64 < target) {
        const bool options = FRnd.OneIn(4);
        const std::size_t start = b.size();
        TBigEndianWriter w(b);
        w.U16(options ? 1 : 0);
        w.U16(0);
        const auto records = FRnd.Between(1, 40);
        for (std::uint64_t r = 0; r < records && b.size() + 200 < target; ++r) {
            // IDs far above the generator's own templates; fields of any type and length.
            TV9TemplateDef def;
            def.Id = static_cast<std::uint16_t>(FRnd.Between(1024, 65535));
            def.Options = options;
            if (options) {
                for (auto k = FRnd.Below(4); k > 0; --k) {
                    def.Scopes.push_back({static_cast<std::uint16_t>(FRnd.Between(0, 9)),
                                          static_cast<std::uint16_t>(FRnd.Below(300))});
                }
            }
            // May start at 0, which gives a template without fields. Zero is also among the
            // lengths, which run to 299.
            for (auto k = FRnd.Below(30); k > 0; --k) {
                def.Fields.push_back({FRnd.U16(), static_cast<std::uint16_t>(FRnd.Below(300))});
            }
            TV9Encoder::WriteDefinition(b, def);
        }
        PutU16(b, start + 2, static_cast<std::uint16_t>(b.size() - start));
    }
    FV9.Finish(FV9Dg);
    out.Bytes = b;
    Observe(out.Bytes, NoRows);
}

void TLoadGenerator::Oversize(TOutgoing& out) {
    // Over IPv6 a datagram can exceed what the collector accepts and is refused whole; over
    // IPv4 the largest datagram still fits and must be decoded to its last record.
    const TClassicLayout& layout = *FindClassicLayout(5);
    const std::size_t size = FIpv6Target ? MaxIpv6Payload : MaxIpv4Payload;
    FClassic.Encode(layout, TClassicEncoder::RecordsThatFit(layout, size), FWantRows, FClassicDg);
    out.Bytes = FClassicDg.Bytes;
    // Fills the space after the last whole record with zero bytes, so that the datagram has
    // exactly the intended size.
    out.Bytes.resize(size);
    if (!FIpv6Target) Observe(out.Bytes, FClassicDg.Rows);
}

}  // namespace tallowmere::loadgen
