// Decides what goes on the wire, datagram by datagram: an optional burst of malformed datagrams,
// then valid datagrams of the chosen versions in turn, and keeps the rows a collector must store
// for all of it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/loadgen/TClassicEncoder.h"
#include "tools/loadgen/TClassicReceiverModel.h"
#include "tools/loadgen/TExpectation.h"
#include "tools/loadgen/TIpfixEncoder.h"
#include "tools/loadgen/TLoadOptions.h"
#include "tools/loadgen/TRandom.h"
#include "tools/loadgen/TSFlowEncoder.h"
#include "tools/loadgen/TSyslogEncoder.h"
#include "tools/loadgen/TV9Encoder.h"
#include "tools/loadgen/TV9ReceiverModel.h"

namespace tallowmere::loadgen {

struct TOutgoing {
    std::vector<std::uint8_t> Bytes;
    int Records = 0;  // valid flow records the datagram carries
    // What the datagram weighs against a rate in flows per second: its records, or for a
    // malformed one as many V5 records as its size would hold, so that a burst of large
    // datagrams is paced by its bytes.
    double PaceFlows = 0;
};

class TLoadGenerator {
  public:
    // ipv6Target: the largest datagram that can be sent is 65,527 bytes rather than 65,507.
    // sequence: the exporter's numbering, shared by all its senders.
    TLoadGenerator(const TLoadOptions& options, bool ipv6Target, TSequenceSource& sequence);

    // The next datagram, or false when the count is reached.
    bool Next(TOutgoing& out);
    const TExpectation& Expectation() const { return FExpect; }

  private:
    struct TKind {
        const TClassicLayout* Classic = nullptr;
        const TV9TemplateDef* V9 = nullptr;
        const TV9TemplateDef* Ipfix = nullptr;
    };

    void BuildKinds();
    void NextValid(TOutgoing& out, std::uint64_t flowsLeft);
    void NextMalformed(TOutgoing& out);
    bool NextSyslog(TOutgoing& out);
    void NextSFlow(TOutgoing& out, std::uint64_t flowsLeft);
    void ValidClassic(const TClassicLayout& layout, int records, TOutgoing& out);
    void ValidV9(const TV9TemplateDef& def, int records, TOutgoing& out);
    void StartV9(bool templates);
    void ValidIpfix(const TV9TemplateDef& def, std::uint64_t flowsLeft, TOutgoing& out);
    // A kind that the malformed datagrams are made of: any but IPFIX.
    TKind MalformedKind();

    void Truncated(TOutgoing& out);
    void LyingLengths(TOutgoing& out);
    void LyingClassic(TOutgoing& out);
    void LyingV9(TOutgoing& out);
    void UnknownVersion(TOutgoing& out);
    void Tiny(TOutgoing& out);
    void TemplateFlood(TOutgoing& out);
    void Oversize(TOutgoing& out);

    // Every datagram that reaches the collector passes through both receiver models.
    void Observe(std::span<const std::uint8_t> received, const std::vector<TTextRow>& rows);
    void ObserveClassic(std::size_t received);
    void ObserveV9(std::size_t received);
    int ClassicRecords(const TClassicLayout& layout) const;
    int V9Records(const TV9TemplateDef& def, std::size_t used) const;
    // Whether the sent-th V9 (or IPFIX) datagram carries the templates.
    bool TemplatesDue(std::uint64_t sent) const;
    // The receiver models know the templates before the first datagram (--templates-from).
    void KnowTemplatesBefore();

    const TLoadOptions& FOpt;
    bool FIpv6Target;
    bool FWantRows;
    TRandom FRnd;
    TClassicEncoder FClassic;
    TV9Encoder FV9;
    TClassicDatagram FClassicDg;
    TV9Datagram FV9Dg;
    TIpfixEncoder FIpfix;
    TIpfixMessage FIpfixMsg;
    TSyslogEncoder FSyslog;
    TSFlowEncoder FSFlow;
    std::uint64_t FIpfixSent = 0;
    std::vector<TKind> FKinds;
    std::vector<const TV9TemplateDef*> FFlowTemplates;
    std::vector<const TV9TemplateDef*> FOptionsTemplates;
    std::size_t FNextKind = 0;
    std::uint64_t FV9Sent = 0;
    std::uint64_t FFlowsSent = 0;
    std::uint64_t FValidSent = 0;
    std::uint64_t FMalformedSent = 0;
    bool FPrimed = false;
    TExpectation FExpect;
    TClassicReceiverModel FClassicModel;
    TV9ReceiverModel FV9Model;
};

}  // namespace tallowmere::loadgen
