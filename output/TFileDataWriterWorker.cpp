#include "output/TFileDataWriterWorker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "logging/LocalTimestamp.h"
#include "output/SourceName.h"

namespace tallowmere {

namespace {

constexpr int MaxAppendAttempts = 100;
constexpr auto AppendRetryPause = std::chrono::milliseconds(100);
// Names tried per batch when files of other layouts already hold the name and its suffixes.
constexpr int MaxSuffix = 1000;
constexpr std::size_t WriteChunk = 1 << 20;

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Values are short texts; they are scanned eight bytes at a time (bit tricks on 64-bit words)
// for the bytes that need care, and copied with memcpy when, as nearly always, there are none.
constexpr std::uint64_t Ones = 0x0101010101010101ULL;
constexpr std::uint64_t Highs = 0x8080808080808080ULL;

constexpr std::uint64_t HasZeroByte(std::uint64_t x) {
    return (x - Ones) & ~x & Highs;
}
constexpr std::uint64_t HasByte(std::uint64_t x, unsigned char b) {
    return HasZeroByte(x ^ (Ones * b));
}
// Bytes below 0x20 (those of 0x80 and above never count).
constexpr std::uint64_t HasControlByte(std::uint64_t x) {
    return ((x - Ones * 0x20) & ~x & Highs) | HasByte(x, 0x7F);
}
constexpr std::uint64_t HasCsvSpecialByte(std::uint64_t x) {
    return HasByte(x, ',') | HasByte(x, '"') | HasByte(x, '\r') | HasByte(x, '\n');
}

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

template <typename T>
T Load(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The bytes of a text of up to 16 bytes gathered into one or two words, each byte at least once,
// by loads that overlap instead of a loop: short values cost a few instructions and no branch
// that depends on each length. The words are padded with blanks, which no test matches.
struct TWords {
    std::uint64_t First;
    std::uint64_t Second;
};

[[gnu::always_inline]] inline TWords GatherShort(const char* p, std::size_t size) {
    constexpr std::uint64_t Blanks = Ones * ' ';
    if (size >= 8) return {Load<std::uint64_t>(p), Load<std::uint64_t>(p + size - 8)};
    if (size >= 4) {
        const std::uint64_t low = Load<std::uint32_t>(p);
        const std::uint64_t high = Load<std::uint32_t>(p + size - 4);
        return {low | (high << 32), Blanks};
    }
    if (size >= 2) {
        const std::uint64_t low = Load<std::uint16_t>(p);
        const std::uint64_t high = Load<std::uint16_t>(p + size - 2);
        return {low | (high << 16) | (Blanks << 32), Blanks};
    }
    if (size == 1) return {static_cast<unsigned char>(*p) | (Blanks << 8), Blanks};
    return {Blanks, Blanks};
}

// True when any byte of the text passes the word test.
template <std::uint64_t (*WordTest)(std::uint64_t)>
bool AnyByte(const char* text, std::size_t size) {
    for (; size > 16; text += 8, size -= 8)
        if (WordTest(Load<std::uint64_t>(text)) != 0) return true;
    const TWords words = GatherShort(text, size);
    return (WordTest(words.First) | WordTest(words.Second)) != 0;
}

// memcpy for the short values rows are made of, by overlapping moves.
[[gnu::always_inline]] inline void CopyShort(char* to, const char* from, std::size_t size) {
    if (size > 16) {
        std::memcpy(to, from, size);
    } else if (size >= 8) {
        const auto head = Load<std::uint64_t>(from);
        const auto tail = Load<std::uint64_t>(from + size - 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + size - 8, &tail, 8);
    } else if (size >= 4) {
        const auto head = Load<std::uint32_t>(from);
        const auto tail = Load<std::uint32_t>(from + size - 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + size - 4, &tail, 4);
    } else if (size > 0) {
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
}

// A value of at most 16 characters is read as one 16-byte vector, whatever follows it: a row
// keeps TRow::ReadSlack readable bytes past its text. The bytes past the value are masked out of
// every test and overwritten by whatever comes next in the line, which is why the line buffers
// keep VectorSlack spare bytes.
constexpr std::size_t VectorSlack = 16;
static_assert(TRow::ReadSlack >= 16);

#if defined(__SSE2__)
[[gnu::always_inline]] inline __m128i LoadVector(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::always_inline]] inline void StoreVector(char* p, __m128i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
}

// One bit per byte of the vector that is one of the first size bytes.
[[gnu::always_inline]] inline unsigned LeadingBits(std::size_t size) {
    return 0xFFFFu >> (16 - size);
}

[[gnu::always_inline]] inline unsigned CsvSpecialBits(__m128i bytes) {
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')),
                                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))),
                                         _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}

// The kept bytes, control characters as blanks, then blanks up to 16 bytes.
[[gnu::always_inline]] inline __m128i FixedVector(__m128i bytes, std::size_t kept) {
    const __m128i control =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)));
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i inside = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(kept)), index);
    const __m128i keep = _mm_andnot_si128(control, inside);
    return _mm_or_si128(_mm_and_si128(keep, bytes), _mm_andnot_si128(keep, _mm_set1_epi8(' ')));
}
#endif

// True when a byte of the row's text needs quoting in CSV: a row without one, nearly every row,
// is copied value by value without a look at any of them.
bool AnyCsvSpecialByte(std::string_view text) {
#if defined(__SSE2__)
    std::size_t i = 0;
    for (; i + 16 <= text.size(); i += 16)
        if (CsvSpecialBits(LoadVector(text.data() + i)) != 0) return true;
    const std::size_t rest = text.size() - i;
    return rest > 0 && (CsvSpecialBits(LoadVector(text.data() + i)) & LeadingBits(rest)) != 0;
#else
    return AnyByte<HasCsvSpecialByte>(text.data(), text.size());
#endif
}

char* CopyValue(char* p, std::string_view value) {
#if defined(__SSE2__)
    if (value.size() <= 16) {
        StoreVector(p, LoadVector(value.data()));
        return p + value.size();
    }
#endif
    CopyShort(p, value.data(), value.size());
    return p + value.size();
}

char* PutCsvValue(char* p, std::string_view value) {
    if (!AnyByte<HasCsvSpecialByte>(value.data(), value.size())) return CopyValue(p, value);
    *p++ = '"';
    for (char c : value) {
        if (c == '"') *p++ = '"';
        *p++ = c;
    }
    *p++ = '"';
    return p;
}

// How much of a value fits into width bytes: a cut inside a UTF-8 character moves back to the
// character's first byte, so that no half character is written (the rest becomes padding). A
// run of continuation bytes without its lead byte is no UTF-8 and is cut where it stands.
std::size_t KeptBytes(std::string_view value, std::size_t width) {
    if (value.size() <= width) return value.size();
    const auto continuation = [&](std::size_t at) {
        return (static_cast<unsigned char>(value[at]) & 0xC0) == 0x80;
    };
    std::size_t kept = width;
    while (kept > 0 && width - kept < 3 && continuation(kept)) --kept;
    // Backed off onto the lead byte of a character, or the bytes are no UTF-8.
    return kept == width || static_cast<unsigned char>(value[kept]) >= 0xC0 ? kept : width;
}

char* PutFixedValue(char* p, std::string_view value, std::size_t width) {
#if defined(__SSE2__)
    if (width <= 16) {
        StoreVector(p, FixedVector(LoadVector(value.data()), KeptBytes(value, width)));
        return p + width;
    }
#endif
    const std::size_t kept = KeptBytes(value, width);
    CopyShort(p, value.data(), kept);
    if (AnyByte<HasControlByte>(p, kept)) std::replace_if(p, p + kept, IsControl, ' ');
    std::memset(p + kept, ' ', width - kept);
    return p + width;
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
                                             std::string ASource, int ATemplateId, int ASenderId,
                                             THeaderList AHeaders, TLogger* ALogger)
    : TDataWriterWorker(std::move(ANamePrefix), std::move(ASource), ATemplateId, ASenderId,
                        std::move(AHeaders), ALogger),
      FFlatFileType(AFlatFileType) {
    for (const auto& field : FHeaders) {
        FWidths.push_back(static_cast<std::size_t>(std::max(field.Width, 0)));
        FLineWidth += FWidths.back();
    }
    TRow names;
    for (const auto& field : FHeaders) names.push_back(field.Name);
    TLineBuffer header;
    AppendLine(header, names);
    FHeaderLine = header.Text();
    QueueAsLines();
}

TFileDataWriterWorker::~TFileDataWriterWorker() {
    Stop();
}

std::string TFileDataWriterWorker::FormatCsvLine(const TRow& values) const {
    TLineBuffer line;
    AppendCsvLine(line, values);
    return std::string(line.Data(), line.Size() - 2);
}

std::string TFileDataWriterWorker::FormatFixedLine(const TRow& values) const {
    TLineBuffer line;
    AppendFixedLine(line, values);
    return std::string(line.Data(), line.Size() - 2);
}

void TFileDataWriterWorker::AppendLine(TLineBuffer& out, const TRow& values) const {
    if (FFlatFileType == fftFixed)
        AppendFixedLine(out, values);
    else
        AppendCsvLine(out, values);
}

void TFileDataWriterWorker::AppendCsvLine(TLineBuffer& out, const TRow& values) const {
    const std::string_view text = values.Text();
    // Room for every value quoted with every character doubled.
    char* const start = out.Reserve(2 * text.size() + 3 * values.size() + 2 + VectorSlack);
    char* p = start;
    if (AnyCsvSpecialByte(text)) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) *p++ = ',';
            p = PutCsvValue(p, values[i]);
        }
    } else if (!values.empty()) {
        // Nothing to quote: each value goes where its text starts plus the commas before it, so
        // that no value waits for the length of the one before it. A value's copy may run past
        // its end; its comma comes after the copy and the next value after the comma.
        const char* const from = text.data();
        const std::span<const std::uint32_t> ends = values.ValueEnds();
        std::uint32_t begin = 0;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            const std::uint32_t end = ends[i];
            CopyValue(start + begin + i, std::string_view(from + begin, end - begin));
            start[end + i] = ',';
            begin = end;
        }
        p = start + text.size() + ends.size() - 1;  // the last comma gives way to CR LF
    }
    *p++ = '\r';
    *p++ = '\n';
    out.Commit(static_cast<std::size_t>(p - start));
}

void TFileDataWriterWorker::AppendFixedLine(TLineBuffer& out, const TRow& values) const {
    const std::size_t fields = std::min(values.size(), FWidths.size());
    char* const start = out.Reserve(FLineWidth + 2 + VectorSlack);
    char* p = start;
    for (std::size_t i = 0; i < fields; ++i) p = PutFixedValue(p, values[i], FWidths[i]);
    *p++ = '\r';
    *p++ = '\n';
    out.Commit(static_cast<std::size_t>(p - start));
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

void TFileDataWriterWorker::ForgetFile() {
    FFileName.clear();
}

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
        FWriteLines.reset();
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
        // Creation never follows a symbolic link, and neither does appending: a link or a folder
        // that holds the name is someone else's, like a file of another layout.
        fd = ::open(FFileName.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        const bool notAFile = fd < 0 && (errno == ELOOP || errno == EISDIR);
        if (fd >= 0 && StartsWithHeaderLine(fd)) return fd;
        if (fd >= 0 || notAFile) {
            if (fd >= 0) ::close(fd);
            if (++FSuffix > MaxSuffix) {
                LogError("No free file name for \"" + FBaseName + "\"");
                ForgetFile();
                return -1;
            }
            FFileName = NameWithSuffix();
            continue;
        }
        lastError = "Could not open file \"" + FFileName + "\": " + ErrnoText(errno);
        if (++attempts >= MaxAppendAttempts) {
            LogError(lastError);
            ForgetFile();
            return -1;
        }
        SleepUnlessStopping(AppendRetryPause);
    }
}

// Writes the batch's lines, in writes of about WriteChunk bytes. False when the thread gives up
// between writes (only the lines not yet written stay in the batch) or when a write fails (the
// batch is dropped).
bool TFileDataWriterWorker::WriteLines(int fd) {
    TLineBatch& lines = *FWriteLines;
    std::size_t done = 0;  // lines written
    while (done < lines.size()) {
        if (ShouldGiveUp()) {
            lines.DropFront(done);
            return false;
        }
        const std::size_t from = lines.BytesOf(done);
        // The chunk ends with the first line that reaches WriteChunk bytes, or with the batch.
        const auto last = std::lower_bound(lines.Ends.begin() + static_cast<std::ptrdiff_t>(done),
                                           lines.Ends.end(), from + WriteChunk);
        const std::size_t upTo = last == lines.Ends.end()
                                     ? lines.size()
                                     : static_cast<std::size_t>(last - lines.Ends.begin()) + 1;
        const std::size_t bytes = lines.BytesOf(upTo) - from;
        if (!WriteAll(fd, lines.Text.Data() + from, bytes)) {
            LogError("Could not write to file \"" + FFileName + "\": " + ErrnoText(errno));
            FWriteLines.reset();
            ForgetFile();
            return false;
        }
        FUnadvised += bytes;
        done = upTo;
    }
    return true;
}

off_t TFileDataWriterWorker::HeaderPagesEnd() const {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return static_cast<off_t>((FHeaderLine.size() + page - 1) / page * page);
}

bool TFileDataWriterWorker::WriteBatch() {
    if (!FWriteLines) return true;
    if (FWriteLines->empty()) {
        RetireBatch();
        return true;
    }
    const int fd = OpenFile();
    if (fd < 0) return false;
    TFileCloser closer(fd);
    if (!WriteLines(fd)) return false;
    // Flow files are written once and read later by other tools, if at all. Asking the kernel
    // to start writing out what this batch added and to drop the pages already on disk keeps a
    // busy stream from pushing everything else out of the page cache; the pages it frees are
    // also the cheapest for the next batch to write into (fresh ones cost a virtual machine
    // several times more). The pages of the header line stay: the next batch reads it to check
    // the file. Advice that fails changes nothing. A stream of a moderate rate writes hundreds
    // of small batches a second, and advice after each would start as many small writes to the
    // disk, each with its round trip to the host: advice waits for AdviceBytes or
    // AdviceInterval, whichever comes first.
    const auto now = std::chrono::steady_clock::now();
    if (FUnadvised >= AdviceBytes || now - FLastAdvice >= AdviceInterval) {
        FLastAdvice = now;
        FUnadvised = 0;
        ::posix_fadvise(fd, HeaderPagesEnd(), 0, POSIX_FADV_DONTNEED);
    }
    if (BatchStored(MaxFileRecords)) {
        FRolledBase = FBaseName;
        FRolledSuffix = FSuffix;
        ForgetFile();
    }
    return true;
}

}  // namespace tallowmere
