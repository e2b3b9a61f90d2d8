// The flat-file writer of one output stream: rows become lines of a CSV or fixed-width text file
// as they are queued, and batches of lines are appended to the stream's file in the output folder.
#pragma once

#include <memory>
#include <string>

#include "config/ConfigTypes.h"
#include "output/TDataWriterWorker.h"
#include "output/files/TLineFormat.h"
#include "output/files/TStreamFile.h"

namespace tallowmere {

class TFileDataWriterWorker : public TDataWriterWorker {
  public:
    // ACompression: the files are zstd-compressed (".csv.zst", ".txt.zst") with the help of its
    // threads; null: plain text. AStreamName: as for TDataWriterWorker.
    TFileDataWriterWorker(TFlatFileType AFlatFileType, std::string ANamePrefix, std::string ASource,
                          int ATemplateId, int ASenderId, THeaderList AHeaders, TLogger* ALogger,
                          TZstdHelpers* ACompression = nullptr, std::string AStreamName = {});
    ~TFileDataWriterWorker() override;

  protected:
    bool WriteBatch() override;

  private:
    const std::unique_ptr<const TLineFormat> FFormat;
    TStreamFile FFile;
};

}  // namespace tallowmere
