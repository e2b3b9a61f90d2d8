// The reader of the template-based versions, NetFlow V9 and IPFIX (version 10), one for each:
// the templates the source announced (per V9 source ID or IPFIX observation domain), with the
// data sets waiting for a template not yet known (TPendingSets) and what goes to the template
// store so that the templates outlive a restart (TKeptTemplates). Each data set with a known
// template is left as a run of records of the template's stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "decoding/TReader.h"
#include "decoding/templates/TKeptFromBefore.h"
#include "decoding/templates/TKeptTemplates.h"
#include "decoding/templates/TNetFlowV9Template.h"
#include "decoding/templates/TNetFlowV9TemplateList.h"
#include "decoding/templates/TPendingSets.h"
#include "decoding/templates/TV9DataFlowSplitter.h"

namespace tallowmere {

class TTemplateReader final : public TReader {
  public:
    static constexpr std::uint16_t V9Version = 9;
    static constexpr std::uint16_t IpfixVersion = 10;
    // Templates never expire, so a sender that keeps announcing new template IDs with thousands
    // of fields each could make the list grow until memory runs out. Real exporters hold a few
    // thousand fields in all; past this bound the list is dropped and learned again.
    static constexpr std::size_t MaxTemplateFields = 250000;

    // version: 9 or 10.
    TTemplateReader(std::uint16_t version, TReaderHost& host, const TReaderOptions& options);
    // Data sets still waiting (a connection that ended) are counted as rows without a template.
    ~TTemplateReader() override;
    TTemplateReader(const TTemplateReader&) = delete;
    TTemplateReader& operator=(const TTemplateReader&) = delete;

    void Read(const TMessage& message) override;
    void Restart() override { FHandles.clear(); }
    TKeptState LoadKept(const std::string& stateKey) override;
    void Expire(std::chrono::steady_clock::time_point now, bool ending) override;
    std::size_t Waiting() const override { return FPending.Count(); }

    static std::unique_ptr<TReader> MakeV9(TReaderHost& host, const TReaderOptions& options);
    static std::unique_ptr<TReader> MakeIpfix(TReaderHost& host, const TReaderOptions& options);

  private:
    template <typename TParser>
    void ReadWith(TParser& parser);
    // Leaves the run of a data set in the batch. kept: the bytes of a data set that waited for
    // its template, which its records read.
    void QueueRecords(std::uint32_t domain, const TNetFlowV9Template& tpl,
                      const TV9DataFlowSplitter& records,
                      std::shared_ptr<const std::vector<std::uint8_t>> kept = nullptr);
    TNetFlowV9TemplateList& Templates();
    // What changed in the templates since the last call: kept, withdrawn and dropped templates
    // go to the store; data sets waiting for a template that is now known are decoded, in
    // arrival order, and those of a withdrawn one are given up.
    void ApplyChanges();
    void KeepUnknown(std::uint32_t domain, std::uint32_t baseTime, const TV9Flowset& flowset);
    // Stops using what the state file gave of an exporter found restarted since (TKeptFromBefore)
    // and says so, why: what tells the restart.
    void ForgetFromBefore(std::uint32_t domain, const TKeptFromBefore::TStale& stale,
                          const std::string& why);
    void DecodePending();
    void GiveUp(std::size_t sets);
    void LimitTemplates();
    // The stream of a template, asked for again only when the template was stored anew (it may
    // have other fields now) or when none could be had.
    const TStreamRef& StreamOf(std::uint32_t domain, const TNetFlowV9Template& tpl);

    const std::uint16_t FVersion;
    const char* const FName;  // "V9" or "IPFIX", as reports name the templates
    TReaderHost& FHost;
    std::unique_ptr<TNetFlowV9TemplateList> FTemplates;  // null until the first message
    struct TTemplateStream {
        std::uint64_t Serial = 0;
        TStreamRef Stream;
    };
    // By domain and ID, with the serial of the template it was asked for.
    std::unordered_map<std::uint64_t, TTemplateStream> FHandles;
    TPendingSets FPending;
    TKeptTemplates FKept;
    TKeptFromBefore FBefore;
};

}  // namespace tallowmere
