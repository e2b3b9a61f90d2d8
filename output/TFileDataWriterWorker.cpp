#include "output/TFileDataWriterWorker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "logging/LocalTimestamp.h"
#include "output/SourceName.h"

namespace tallowmere {

namespace {

constexpr int MaxAppendAttempts = 100;
constexpr auto AppendRetryPause = std::chrono::milliseconds(100);
// Names tried per batch when files of other layouts already hold the name and its suffixes.
constexpr int MaxSuffix = 1000;
constexpr std::size_t WriteChunk = 1 << 20;

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

bool NeedsCsvQuotes(const std::string& value) {
    for (char c : value)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    return false;
}

void AppendCsvValue(std::string& out, const std::string& value) {
    if (!NeedsCsvQuotes(value)) {
        out += value;
        return;
    }
    out += '"';
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

void AppendFixedValue(std::string& out, const std::string& value, int width) {
    const std::size_t field = static_cast<std::size_t>(std::max(width, 0));
    const std::size_t kept = std::min(value.size(), field);
    const std::size_t start = out.size();
    out.append(value, 0, kept);
    std::replace_if(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), IsControl, ' ');
    out.append(field - kept, ' ');
}

// Writes everything; false with errno set at the first failure.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

class TFileCloser {
public:
    explicit TFileCloser(int fd) : FFd(fd) {}
    ~TFileCloser() { ::close(FFd); }
    TFileCloser(const TFileCloser&) = delete;
    TFileCloser& operator=(const TFileCloser&) = delete;

private:
    int FFd;
};

}  // namespace

TFileDataWriterWorker::TFileDataWriterWorker(TFlatFileType AFlatFileType, std::string ANamePrefix,
                                             std::string ASource, int ATemplateId,
                                             int ASenderId, THeaderList AHeaders,
                                             TLogger* ALogger)
    : TDataWriterWorker(std::move(ANamePrefix), std::move(ASource), ATemplateId, ASenderId,
                        std::move(AHeaders), ALogger),
      FFlatFileType(AFlatFileType) {
    TRow names;
    names.reserve(FHeaders.size());
    for (const auto& field : FHeaders) names.push_back(field.Name);
    AppendLine(FHeaderLine, names);
}

TFileDataWriterWorker::~TFileDataWriterWorker() { Stop(); }

std::string TFileDataWriterWorker::FormatCsvLine(const TRow& values) const {
    std::string line;
    AppendCsvLine(line, values);
    line.resize(line.size() - 2);
    return line;
}

std::string TFileDataWriterWorker::FormatFixedLine(const TRow& values) const {
    std::string line;
    AppendFixedLine(line, values);
    line.resize(line.size() - 2);
    return line;
}

void TFileDataWriterWorker::AppendLine(std::string& out, const TRow& values) const {
    if (FFlatFileType == fftFixed)
        AppendFixedLine(out, values);
    else
        AppendCsvLine(out, values);
}

void TFileDataWriterWorker::AppendCsvLine(std::string& out, const TRow& values) const {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        AppendCsvValue(out, values[i]);
    }
    out += "\r\n";
}

void TFileDataWriterWorker::AppendFixedLine(std::string& out, const TRow& values) const {
    const std::size_t fields = std::min(values.size(), FHeaders.size());
    for (std::size_t i = 0; i < fields; ++i)
        AppendFixedValue(out, values[i], GetFieldSize(static_cast<int>(i)));
    out += "\r\n";
}

std::string TFileDataWriterWorker::BaseName() const {
    return FNamePrefix + SourceFileNamePart(FSource) + "_" + std::to_string(FSenderID) + "_" +
           std::to_string(FTemplateID) + "_" + LocalTimestampNow();
}

std::string TFileDataWriterWorker::NameWithSuffix() const {
    std::string name = FBaseName;
    if (FSuffix > 0) {
        name += '_';
        name += std::to_string(FSuffix);
    }
    name += FFlatFileType == fftFixed ? ".txt" : ".csv";
    return name;
}

void TFileDataWriterWorker::ChooseNewFileName() {
    FBaseName = BaseName();
    FSuffix = FBaseName == FRolledBase ? FRolledSuffix + 1 : 0;
    FFileName = NameWithSuffix();
}

void TFileDataWriterWorker::ForgetFile() { FFileName.clear(); }

bool TFileDataWriterWorker::StartsWithHeaderLine(int fd) const {
    std::string first(FHeaderLine.size(), '\0');
    const ssize_t n = ::pread(fd, first.data(), first.size(), 0);
    return n == static_cast<ssize_t>(first.size()) && first == FHeaderLine;
}

// A new file, with its header line. -1 when it exists already (failed stays false) or when it
// cannot be made (failed set, the error logged and the batch dealt with).
int TFileDataWriterWorker::CreateFile(bool& failed) {
    const int fd = ::open(FFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return -1;
        LogError("Could not create file \"" + FFileName + "\": " + ErrnoText(errno));
        ForgetFile();
        failed = true;
        return -1;
    }
    LogInfo("Created file \"" + FFileName + "\"");
    if (!WriteAll(fd, FHeaderLine.data(), FHeaderLine.size())) {
        LogError("Could not write the header line to \"" + FFileName + "\": " + ErrnoText(errno));
        ::close(fd);
        FWriteBuffer.reset();
        ForgetFile();
        failed = true;
        return -1;
    }
    return fd;
}

// The file this batch goes to, open for appending; -1 when the batch cannot be written now.
// An existing file is used only when it starts with this stream's header line; otherwise the
// next numbered name is tried.
int TFileDataWriterWorker::OpenFile() {
    if (FFileName.empty()) ChooseNewFileName();
    std::string lastError;
    int attempts = 0;
    while (true) {
        if (ShouldGiveUp()) return -1;
        bool failed = false;
        int fd = CreateFile(failed);
        if (fd >= 0 || failed) return fd;
        fd = ::open(FFileName.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            if (StartsWithHeaderLine(fd)) return fd;
            ::close(fd);
            if (++FSuffix > MaxSuffix) {
                LogError("No free file name for \"" + FBaseName + "\"");
                ForgetFile();
                return -1;
            }
            FFileName = NameWithSuffix();
            continue;
        }
        if (errno == ENOENT) continue;  // removed meanwhile: create it
        lastError = "Could not open file \"" + FFileName + "\": " + ErrnoText(errno);
        if (++attempts >= MaxAppendAttempts) {
            LogError(lastError);
            ForgetFile();
            return -1;
        }
        SleepUnlessStopping(AppendRetryPause);
    }
}

// Formats the batch into large writes. False when the thread gives up between rows (what was
// formatted is written, the batch stays) or a write fails (the batch is dropped).
bool TFileDataWriterWorker::WriteRows(int fd) {
    FOut.clear();
    for (const TRow& row : *FWriteBuffer) {
        if (ShouldGiveUp()) {
            WriteAll(fd, FOut.data(), FOut.size());
            return false;
        }
        AppendLine(FOut, row);
        if (FOut.size() >= WriteChunk || &row == &FWriteBuffer->back()) {
            if (!WriteAll(fd, FOut.data(), FOut.size())) {
                LogError("Could not write to file \"" + FFileName + "\": " + ErrnoText(errno));
                FWriteBuffer.reset();
                ForgetFile();
                return false;
            }
            FOut.clear();
        }
    }
    return true;
}

bool TFileDataWriterWorker::WriteBatch() {
    if (!FWriteBuffer) return true;
    const int fd = OpenFile();
    if (fd < 0) return false;
    TFileCloser closer(fd);
    if (!WriteRows(fd)) return false;
    FRecCount += static_cast<std::int32_t>(FWriteBuffer->size());
    if (FRecCount > MaxFileRecords) {
        FRecCount = 0;
        FRolledBase = FBaseName;
        FRolledSuffix = FSuffix;
        ForgetFile();
    }
    FWriteBuffer.reset();
    return true;
}

}  // namespace tallowmere
