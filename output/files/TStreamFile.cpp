#include "output/files/TStreamFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "decoding/Protocols.h"
#include "files/FileIo.h"
#include "logging/LocalTimestamp.h"
#include "output/SourceName.h"

namespace tallowmere {

namespace {

constexpr int MaxAppendAttempts = 100;
constexpr auto AppendRetryPause = std::chrono::milliseconds(100);
// Names tried per batch when files of other layouts already hold the name and its suffixes.
constexpr int MaxSuffix = 1000;
constexpr std::size_t WriteChunk = 1 << 20;
// A compressed file takes a whole batch (10,000 lines, 1-2 MiB) at once, so that all of its
// frames are compressed side by side.
constexpr std::size_t CompressedChunk = 16 << 20;

std::string Stem(const std::string& prefix, const std::string& source,
                 const std::string& streamName, int senderId) {
    // Sender ids are unsigned on the wire (an sFlow sub-agent id takes all 32 bits).
    return prefix + SourceFileNamePart(source) + "_" +
           std::to_string(static_cast<std::uint32_t>(senderId)) + "_" + streamName + "_";
}

}  // namespace

TStreamFile::TStreamFile(TFlatFileType AType, const std::string& ANamePrefix,
                         const std::string& ASource, int ATemplateId, int ASenderId,
                         std::string AHeaderLine, THooks AHooks, TZstdHelpers* ACompression,
                         TFileRules ARules)
    : TStreamFile(AType, ANamePrefix, ASource, StreamVersionName(ATemplateId), ASenderId,
                  std::move(AHeaderLine), std::move(AHooks), ACompression, ARules) {}

TStreamFile::TStreamFile(TFlatFileType AType, const std::string& ANamePrefix,
                         const std::string& ASource, const std::string& AStreamName, int ASenderId,
                         std::string AHeaderLine, THooks AHooks, TZstdHelpers* ACompression,
                         TFileRules ARules)
    : FStem(Stem(ANamePrefix, ASource, AStreamName, ASenderId)),
      FExtension(std::string(AType == fftFixed ? ".txt" : ".csv") +
                 (ACompression != nullptr ? ".zst" : "")),
      FHeaderLine(std::move(AHeaderLine)),
      FHooks(std::move(AHooks)),
      FFrames(ACompression != nullptr ? std::make_unique<TZstdFrames>(*ACompression) : nullptr),
      FRules(ARules) {}

TStreamFile::~TStreamFile() {
    Finish();
}

TStreamFile::TBatchFate TStreamFile::Append(TLineBatch& lines) {
    TBatchFate fate = TBatchFate::Kept;
    const TFd file = Open(fate);
    if (!file.Valid()) return fate;
    fate = WriteLines(file.Get(), lines);
    if (fate != TBatchFate::Written) return fate;
    AdviseAfterBatch(file.Get());
    if (FFailing) {
        FFailing = false;
        FHooks.LogInfo("Writes again to file \"" + FName + "\"");
    }
    return fate;
}

void TStreamFile::Failed(const std::string& text) {
    // A folder that cannot be written fails every pass of the stream: it is told once, and
    // again only after a batch went in.
    if (FFailing) return;
    FFailing = true;
    FHooks.LogError(text);
}

void TStreamFile::RollOver() {
    FRolledBase = FBaseName;
    FRolledSuffix = FSuffix;
    Forget();
}

bool TStreamFile::RolloverDue(std::chrono::steady_clock::time_point now) const {
    return FOwned && FRules.RolloverSeconds > 0 &&
           now - FBegan >= std::chrono::seconds(FRules.RolloverSeconds);
}

std::string TStreamFile::PathOnDisk() const {
    return FRules.MarkInProgress ? FName + InProgressSuffix : FName;
}

// A finished file of the name (an earlier run's) is never appended to or replaced.
bool TStreamFile::FinishedNameTaken() const {
    struct stat status {};
    return FRules.MarkInProgress && ::lstat(FName.c_str(), &status) == 0;
}

// The file this stream wrote loses its in-progress suffix, without replacing a file of the
// finished name.
void TStreamFile::Finish() {
    if (!std::exchange(FOwned, false) || !FRules.MarkInProgress) return;
    const std::string writing = PathOnDisk();
    if (::renameat2(AT_FDCWD, writing.c_str(), AT_FDCWD, FName.c_str(), RENAME_NOREPLACE) == 0) {
        FHooks.LogInfo("Finished file \"" + FName + "\"");
        return;
    }
    if (errno == ENOENT) return;  // removed by someone else meanwhile
    FHooks.LogError("Could not finish file \"" + writing + "\": " + ErrnoText(errno));
}

std::string TStreamFile::NameWithSuffix() const {
    std::string name = FBaseName;
    if (FSuffix > 0) {
        name += '_';
        name += std::to_string(FSuffix);
    }
    return name + FExtension;
}

void TStreamFile::ChooseNewName() {
    FBaseName = FStem + LocalTimestampNow();
    FSuffix = FBaseName == FRolledBase ? FRolledSuffix + 1 : 0;
    FName = NameWithSuffix();
}

void TStreamFile::Forget() {
    Finish();
    FName.clear();
}

bool TStreamFile::StartsWithHeaderLine(int fd) const {
    if (FFrames) return StartsWithHeaderFrame(fd);
    std::string first(FHeaderLine.size(), '\0');
    const ssize_t n = ::pread(fd, first.data(), first.size(), 0);
    return n == static_cast<ssize_t>(first.size()) && first == FHeaderLine;
}

// A compressed file of this stream begins with a frame that holds the header line alone.
bool TStreamFile::StartsWithHeaderFrame(int fd) const {
    std::string first(ZSTD_compressBound(FHeaderLine.size()) + 64, '\0');
    const ssize_t n = ::pread(fd, first.data(), first.size(), 0);
    if (n <= 0) return false;
    const std::size_t frame =
        ZSTD_findFrameCompressedSize(first.data(), static_cast<std::size_t>(n));
    if (ZSTD_isError(frame)) return false;
    // One byte more than the header: a first frame that holds more does not fit and fails.
    std::string header(FHeaderLine.size() + 1, '\0');
    const std::size_t size = ZSTD_decompress(header.data(), header.size(), first.data(), frame);
    return !ZSTD_isError(size) && size == FHeaderLine.size() &&
           header.compare(0, size, FHeaderLine) == 0;
}

// Writes text as it is, or as its zstd frames.
bool TStreamFile::WriteText(int fd, const char* text, std::size_t size) {
    if (!FFrames) {
        FUnadvised += size;
        return WriteAll(fd, text, size);
    }
    FCompressed.clear();
    if (!FFrames->Compress(text, size, FCompressed)) {
        errno = EIO;
        Failed("Could not compress the lines for \"" + FName + "\": " + FFrames->Error());
        return false;
    }
    FUnadvised += FCompressed.size();
    return WriteAll(fd, FCompressed);
}

// A new file, with its header line. None when the name is taken (taken set) or when the file
// cannot be made or started (the error logged; fate says what becomes of the batch).
TFd TStreamFile::Create(TBatchFate& fate, bool& taken) {
    const std::string path = PathOnDisk();
    TFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.Valid()) {
        taken = errno == EEXIST;
        if (taken) return file;
        Failed("Could not create file \"" + path + "\": " + ErrnoText(errno));
        Forget();
        fate = TBatchFate::Kept;
        return file;
    }
    FHooks.LogInfo("Created file \"" + path + "\"");
    FOwned = true;
    FBegan = std::chrono::steady_clock::now();
    if (!WriteText(file.Get(), FHeaderLine.data(), FHeaderLine.size())) {
        // Nothing of the batch is in the file, which the next try leaves for a numbered name.
        Failed("Could not write the header line to \"" + path + "\": " + ErrnoText(errno));
        Forget();
        fate = TBatchFate::Kept;
        return TFd();
    }
    return file;
}

// Moves on to the next numbered name; false (the error logged) when none is left.
bool TStreamFile::NextSuffix() {
    if (++FSuffix > MaxSuffix) {
        Failed("No free file name for \"" + FBaseName + "\"");
        Forget();
        return false;
    }
    FName = NameWithSuffix();
    return true;
}

// The file this batch goes to, open for appending; none when the batch cannot be written now
// (fate says whether it is kept or lost). An existing file is used only when it starts with this
// stream's header line; otherwise the next numbered name is tried.
TFd TStreamFile::Open(TBatchFate& fate) {
    if (FName.empty()) ChooseNewName();
    fate = TBatchFate::Kept;
    int attempts = 0;
    while (true) {
        if (FHooks.GiveUp()) return TFd();
        if (!FOwned && FinishedNameTaken()) {
            if (!NextSuffix()) return TFd();
            continue;
        }
        bool taken = false;
        TFd file = Create(fate, taken);
        if (!taken) return file;
        // Creation never follows a symbolic link, and neither does appending: a link or a folder
        // that holds the name is someone else's, like a file of another layout.
        const std::string path = PathOnDisk();
        file = TFd(::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        const bool notAFile = !file.Valid() && (errno == ELOOP || errno == EISDIR);
        if (file.Valid() && StartsWithHeaderLine(file.Get())) {
            if (!FOwned) FBegan = std::chrono::steady_clock::now();
            FOwned = true;
            return file;
        }
        if (file.Valid() || notAFile) {
            file.Close();
            if (!NextSuffix()) return TFd();
            continue;
        }
        const std::string error = "Could not open file \"" + path + "\": " + ErrnoText(errno);
        if (++attempts >= MaxAppendAttempts) {
            Failed(error);
            Forget();
            return TFd();
        }
        FHooks.Pause(AppendRetryPause);
    }
}

// Writes the lines in writes of about WriteChunk bytes of text (CompressedChunk compressed). Kept
// when the thread gives up between writes or a write fails (only the lines not yet written stay in
// the batch; what a failed write left of its lines is cut off the file again); Lost when that cut
// fails too.
TStreamFile::TBatchFate TStreamFile::WriteLines(int fd, TLineBatch& lines) {
    const std::size_t chunk = FFrames ? CompressedChunk : WriteChunk;
    std::size_t done = 0;  // lines written
    while (done < lines.size()) {
        if (FHooks.GiveUp()) {
            lines.DropFront(done);
            return TBatchFate::Kept;
        }
        const std::size_t from = lines.BytesOf(done);
        // The chunk ends with the first line that reaches chunk bytes, or with the batch.
        const auto last = std::lower_bound(lines.Ends.begin() + static_cast<std::ptrdiff_t>(done),
                                           lines.Ends.end(), from + chunk);
        const std::size_t upTo = last == lines.Ends.end()
                                     ? lines.size()
                                     : static_cast<std::size_t>(last - lines.Ends.begin()) + 1;
        const std::size_t bytes = lines.BytesOf(upTo) - from;
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (!WriteText(fd, lines.Text.Data() + from, bytes)) {
            Failed("Could not write to file \"" + FName + "\": " + ErrnoText(errno));
            lines.DropFront(done);
            // Cut back to whole lines, the file takes the rest later; otherwise it is left.
            if (end >= 0 && ::ftruncate(fd, end) == 0) return TBatchFate::Kept;
            Forget();
            return TBatchFate::Lost;
        }
        done = upTo;
    }
    return TBatchFate::Written;
}

off_t TStreamFile::HeaderPagesEnd() const {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return static_cast<off_t>((FHeaderLine.size() + page - 1) / page * page);
}

// What reached the disk leaves the page cache, so that a busy stream crowds out nothing else.
void TStreamFile::AdviseAfterBatch(int fd) {
    const auto now = std::chrono::steady_clock::now();
    if (FUnadvised < AdviceBytes && now - FLastAdvice < AdviceInterval) return;
    FLastAdvice = now;
    FUnadvised = 0;
    ::posix_fadvise(fd, HeaderPagesEnd(), 0, POSIX_FADV_DONTNEED);
}

}  // namespace tallowmere
