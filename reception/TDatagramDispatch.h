// Which decoder reads a source's datagram, by its version, and which of the router's streams
// its records go to: the fixed layouts of V1 to V8, the V9 and IPFIX templates the source
// announced, and for an sFlow source its sub-agents' flow and counter samples. The records are
// left in the batch for the decoders.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "decoding/sflow/SFlowFields.h"
#include "decoding/templates/TNetFlowV9Template.h"
#include "decoding/templates/TNetFlowV9TemplateList.h"
#include "decoding/templates/TV9DataFlowSplitter.h"
#include "decoding/templates/TemplateState.h"
#include "reception/TPendingSets.h"
#include "reception/TReceivedBatch.h"
#include "reception/TSourceLosses.h"
#include "reception/TSourceReports.h"

namespace tallowmere {

class TDataWriter;
class TTemplateStore;

class TDatagramDispatch {
  public:
    // index: the source's place among those of its socket (it tags the source's record runs);
    // address: its name at the router. Null writer: versions are reported, nothing is decoded.
    // sflow: the source sends sFlow, not NetFlow. store: where the source's templates are kept
    // across restarts; null keeps them for this run only. pendingBytes: room for data sets
    // waiting for their template; with 0, such a set is a row without a template at once.
    TDatagramDispatch(std::size_t index, TDataWriter* writer, const std::string& address,
                      const TSourceReports& reports, TSourceLosses& losses, bool sflow = false,
                      TTemplateStore* store = nullptr,
                      std::size_t pendingBytes = TPendingSets::DefaultMaxBytes);

    // Data sets still waiting (a connection that ended) are counted as rows without a template.
    ~TDatagramDispatch();
    TDatagramDispatch(const TDatagramDispatch&) = delete;
    TDatagramDispatch& operator=(const TDatagramDispatch&) = delete;

    // Takes the templates the store kept for the source (stateKey) as if they had just
    // arrived, except for their time, and reports how many it took. From then on the
    // source's templates are kept there under that key.
    void LoadTemplates(const std::string& stateKey);
    // Forgets the streams of a run before, as a new receiver would.
    void Restart();
    // Datagram i of the batch: reports a new version, counts and queues its records.
    void Dispatch(TReceivedBatch& batch, std::size_t i);
    // Gives up the data sets that waited too long for their template (all of them when the
    // receiver ends, or a connection whose templates this dispatch held), counted as rows
    // without a template.
    void ExpirePending(std::chrono::steady_clock::time_point now, bool ending);
    // Data sets waiting for their template.
    std::size_t PendingSets() const { return FPending.Count(); }

  private:
    void DecodeFixedLayout(std::uint16_t version, TReceivedBatch& batch, std::size_t i);
    void DecodeV9(TReceivedBatch& batch, std::size_t i);
    void DecodeIpfix(TReceivedBatch& batch, std::size_t i);
    void DispatchSFlow(TReceivedBatch& batch, std::size_t i);
    // The router's handle of a sub-agent's stream (flow samples, or counter records of a
    // format); 0 past the streams a source may have.
    int HandleOfSFlowStream(std::uint32_t subAgent, int stream, const TSFlowCounterLayout* layout);
    // Leaves the run of a data flowset (set) in the batch for the decoders.
    // kept: the bytes of a data set that waited for its template, which records read.
    void QueueRecords(TReceivedBatch& batch, const TNetFlowV9TemplateList& templates,
                      std::uint16_t version, std::uint32_t domain, const TNetFlowV9Template& tpl,
                      const TV9DataFlowSplitter& records,
                      std::shared_ptr<const std::vector<std::uint8_t>> kept = nullptr);
    TNetFlowV9TemplateList& Templates(std::uint16_t version);
    // What changed in the templates of version since the last call: kept, withdrawn and
    // dropped templates go to the store; data sets waiting for a template that is now known
    // are decoded, in arrival order, and those of a withdrawn one are given up.
    void ApplyChanges(TReceivedBatch& batch, std::uint16_t version);
    void StoreTemplate(std::uint16_t version, const TTemplateChange& change);
    void StoreInitTime(std::uint16_t version, std::uint32_t domain);
    void KeepUnknown(std::uint16_t version, std::uint32_t domain, std::uint32_t baseTime,
                     const TV9Flowset& flowset);
    void DecodePending(TReceivedBatch& batch);
    void GiveUp(std::size_t sets);
    void LimitTemplates(TNetFlowV9TemplateList& templates, const char* what);
    // A template's stream, the format of its lines when its records become lines of a file, and
    // whether its rows carry the milliseconds of their times.
    struct TTemplateHandle {
        std::uint64_t Serial = 0;
        int Handle = 0;
        const TLineFormat* Lines = nullptr;
        bool Milliseconds = false;
    };
    TTemplateHandle HandleOfTemplate(const TNetFlowV9TemplateList& templates, std::uint16_t version,
                                     std::uint32_t domain, const TNetFlowV9Template& tpl);
    void ReportMalformed(const std::vector<std::string>& problems,
                         const char* what = "IPFIX message");

    const std::size_t FIndex;
    TDataWriter* const FDataWriter;
    const std::string& FAddress;
    const TSourceReports& FReports;
    TSourceLosses& FLosses;
    const bool FSFlow;
    TTemplateStore* const FStore;
    std::string FStateKey;  // empty until LoadTemplates

    int FHandle = 0;
    const TLineFormat* FLines = nullptr;  // of FHandle's stream, when it writes lines
    bool FMilliseconds = false;           // FHandle's stream stores its times' milliseconds
    int FLastVersion = -1;  // of the last datagram from the source; -1 before the first
    int FLastV8Aggregation = -1;
    std::unique_ptr<TNetFlowV9TemplateList> FV9Templates;     // null until the first V9 datagram
    std::unique_ptr<TNetFlowV9TemplateList> FIpfixTemplates;  // null until the first IPFIX one
    // The router's handle for each V9 or IPFIX template (by domain and ID) as last stored (by its
    // serial in the list): a data flowset of a known template finds its stream without building
    // its header list. Cleared with every change of version.
    std::unordered_map<std::uint64_t, TTemplateHandle> FV9Handles;
    // sFlow: the handle of each (sub-agent, stream) pair.
    std::unordered_map<std::uint64_t, int> FSFlowHandles;
    bool FSFlowStreamsLimited = false;
    TPendingSets FPending;
    // When each template (version bit 63, domain, ID) or init time (bit 62) went to the store,
    // and with what: the same one received again goes again only after a while.
    struct TStored {
        std::chrono::steady_clock::time_point When;
        std::uint64_t Value = 0;
    };
    std::unordered_map<std::uint64_t, TStored> FStored;
    // Malformed messages are reported at most once a second, with how many came meanwhile.
    std::chrono::steady_clock::time_point FLastMalformedReport{};
    std::uint64_t FMalformedSince = 0;
};

}  // namespace tallowmere
