#include "output/files/TFileDataWriterWorker.h"

#include "output/files/TCsvLineFormat.h"
#include "output/files/TFixedLineFormat.h"

namespace tallowmere {

namespace {

std::unique_ptr<const TLineFormat> MakeFormat(TFlatFileType type, const THeaderList& headers) {
    if (type == fftFixed) return std::make_unique<TFixedLineFormat>(headers);
    return std::make_unique<TCsvLineFormat>();
}

std::string HeaderLine(const TLineFormat& format, const THeaderList& headers) {
    TRow names;
    for (const auto& field : headers) names.push_back(field.Name);
    TLineBuffer line;
    format.Append(line, names);
    return line.Text();
}

}  // namespace

TFileDataWriterWorker::TFileDataWriterWorker(TFlatFileType AFlatFileType, std::string ANamePrefix,
                                             std::string ASource, int ATemplateId, int ASenderId,
                                             THeaderList AHeaders, TLogger* ALogger,
                                             TZstdHelpers* ACompression, std::string AStreamName,
                                             TFileRules ARules)
    : TDataWriterWorker(std::move(ANamePrefix), std::move(ASource), ATemplateId, ASenderId,
                        std::move(AHeaders), ALogger, std::move(AStreamName)),
      FFormat(MakeFormat(AFlatFileType, FHeaders)),
      FFile(AFlatFileType, FNamePrefix, FSource, StreamName(), FSenderID,
            HeaderLine(*FFormat, FHeaders),
            {[this] { return ShouldGiveUp(); },
             [this](std::chrono::milliseconds time) { SleepUnlessStopping(time); },
             [this](const std::string& text) { LogError(text); },
             [this](const std::string& text) { LogInfo(text); }},
            ACompression, ARules) {
    QueueAsLines(*FFormat);
}

TFileDataWriterWorker::~TFileDataWriterWorker() {
    Stop();
}

bool TFileDataWriterWorker::WriteBatch() {
    if (!FWriteLines) return true;
    if (FWriteLines->empty()) {
        RetireBatch();
        return true;
    }
    const std::size_t rows = FWriteLines->size();
    switch (FFile.Append(*FWriteLines)) {
        case TStreamFile::TBatchFate::Kept:
            CountWritten(rows - FWriteLines->size());
            return false;
        case TStreamFile::TBatchFate::Lost:
            CountWritten(rows - FWriteLines->size());
            LoseBatch();
            return false;
        case TStreamFile::TBatchFate::Written:
            break;
    }
    if (BatchStored(TStreamFile::MaxRecords)) FFile.RollOver();
    return true;
}

void TFileDataWriterWorker::Pass(bool closing) {
    (void)closing;
    if (FFile.RolloverDue(std::chrono::steady_clock::now())) {
        FFile.RollOver();
        FRecCount = 0;
    }
    ShowWriting(FFile.WritingName());
}

}  // namespace tallowmere
