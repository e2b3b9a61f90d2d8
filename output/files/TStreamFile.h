// The file that one output stream's lines go to, over its life: its name, opening it (or making
// it, header line first) with retries, appending batches of lines, advice to the page cache, and
// a new name once the record count ends the file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/ConfigTypes.h"
#include "config/FileRules.h"
#include "files/FileIo.h"
#include "output/files/TZstdFrames.h"
#include "text/TLineBatch.h"

namespace tallowmere {

class TStreamFile {
  public:
    // What the file needs of the thread that writes it.
    struct THooks {
        std::function<bool()> GiveUp;                          // true once the thread is to end
        std::function<void(std::chrono::milliseconds)> Pause;  // ended early by GiveUp
        std::function<void(const std::string&)> LogError;
        std::function<void(const std::string&)> LogInfo;
    };

    // What became of a batch handed to Append.
    enum class TBatchFate {
        Written,  // all of it
        Kept,     // nothing, or only its first lines (they are gone from it): try again later
        Lost,     // a write failed and left the file's end unknown: the rest is to be dropped
    };

    // Names are the prefix (the output folder), the source, sender id, the stream's name (the
    // version part, as its protocol names it) and the local time of the file's first batch; the
    // extension follows the file type, with ".zst" after it for a compressed file: there the header
    // line and each batch are independent zstd frames, compressed with the help of ACompression's
    // threads. Null ACompression: not compressed. ARules: while a file is written its name ends
    // in InProgressSuffix (when marked so), which it loses once finished; and the age at which
    // a file ends whatever its records (RolloverDue).
    TStreamFile(TFlatFileType AType, const std::string& ANamePrefix, const std::string& ASource,
                const std::string& AStreamName, int ASenderId, std::string AHeaderLine,
                THooks AHooks, TZstdHelpers* ACompression = nullptr, TFileRules ARules = {});
    // The same for the stream of template id ATemplateId, named by the collector's protocols.
    TStreamFile(TFlatFileType AType, const std::string& ANamePrefix, const std::string& ASource,
                int ATemplateId, int ASenderId, std::string AHeaderLine, THooks AHooks,
                TZstdHelpers* ACompression = nullptr, TFileRules ARules = {});
    // Finishes the file being written.
    ~TStreamFile();
    TStreamFile(const TStreamFile&) = delete;
    TStreamFile& operator=(const TStreamFile&) = delete;

    // Appends the batch's lines to the file, opening or making it first. A failure is logged
    // once, and "Writes again" when a batch has gone in after it.
    TBatchFate Append(TLineBatch& lines);
    // Ends the file (it is finished: it loses its in-progress suffix): the next batch starts a
    // new one.
    void RollOver();
    // True when a file is being written and has reached the rules' RolloverSeconds.
    bool RolloverDue(std::chrono::steady_clock::time_point now) const;
    // The path of the file being written (with its in-progress suffix); empty when none is.
    std::string WritingName() const { return FOwned ? PathOnDisk() : std::string(); }

    static constexpr std::int32_t MaxRecords = 100000;
    // The page-cache advice waits for this much written or this long passed since the last, so
    // that the many small batches of a moderate stream do not each start a small disk write.
    static constexpr std::size_t AdviceBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds AdviceInterval{50};

  private:
    void Failed(const std::string& text);
    std::string NameWithSuffix() const;
    void ChooseNewName();
    void Forget();
    void Finish();
    std::string PathOnDisk() const;  // FName, with the in-progress suffix while written
    bool FinishedNameTaken() const;
    TFd Open(TBatchFate& fate);
    TFd Create(TBatchFate& fate, bool& taken);
    bool StartsWithHeaderLine(int fd) const;
    bool StartsWithHeaderFrame(int fd) const;
    bool WriteText(int fd, const char* text, std::size_t size);
    bool NextSuffix();
    TBatchFate WriteLines(int fd, TLineBatch& lines);
    void AdviseAfterBatch(int fd);
    off_t HeaderPagesEnd() const;  // where the pages holding the header line end

    const std::string FStem;        // the name up to the time
    const std::string FExtension;   // with its dot
    const std::string FHeaderLine;  // with CR LF
    const THooks FHooks;
    const std::unique_ptr<TZstdFrames> FFrames;  // only for a compressed file
    std::string FCompressed;                     // the frames of the text being written
    const TFileRules FRules;
    std::string FName;    // the current file, finished name; empty until a batch names one
    bool FOwned = false;  // this stream made or took up the file at PathOnDisk
    std::chrono::steady_clock::time_point FBegan{};  // when it was made or taken up
    std::string FBaseName;                           // FName without suffix and extension
    int FSuffix = 0;                                 // 0: no suffix; n: "_n" before the extension
    std::string FRolledBase;  // the base name of the file last ended by the record limit,
    int FRolledSuffix = -1;   // so that a new file of the same second gets the next suffix
    std::chrono::steady_clock::time_point FLastAdvice{};
    std::size_t FUnadvised = 0;  // bytes written since the last advice
    bool FFailing = false;       // a failure was told and no batch has gone in since
};

}  // namespace tallowmere
