#include "reception/TEnrichedLines.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "decoding/LineBytes.h"

namespace tallowmere {

namespace {

using namespace linebytes;

// The most bytes a number's text takes, and an address's.
constexpr std::size_t NumberRoom = 10;
constexpr std::size_t AddressRoom = 46;

// A network without a match in CSV: five empty texts and the AS number 0.
constexpr std::string_view NoNetworkCsv = ",,,,,0,";

char* PutNumber(char* p, std::uint32_t value) {
    return std::to_chars(p, p + NumberRoom, value).ptr;
}

char* PutPath(char* p, std::span<const std::uint32_t> path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) *p++ = ' ';
        p = PutNumber(p, path[i]);
    }
    return p;
}

// The CSV values, each followed by its comma.
struct TCsvSink {
    const TNetworkTable* Networks;
    char* P;
    void Text(std::string_view value) {
        P = PutCsvText(P, value);
        *P++ = ',';
    }
    void Number(std::uint32_t value) {
        P = PutNumber(P, value);
        *P++ = ',';
    }
    void Path(std::span<const std::uint32_t> path) {
        P = PutPath(P, path);
        *P++ = ',';
    }
    void Address(const TAddress* address) {
        if (address != nullptr) {
            const std::string text = FormatAddress(*address);
            std::memcpy(P, text.data(), text.size());
            P += text.size();
        }
        *P++ = ',';
    }
    void Network(const TNetwork* n) {
        const std::string_view text = n ? Networks->Csv(*n) : NoNetworkCsv;
        std::memcpy(P, text.data(), text.size());
        P += text.size();
    }
};

// The most bytes the CSV values of a match take.
struct TCsvRoom {
    const TNetworkTable* Networks;
    std::size_t Bytes = 0;
    void Text(std::string_view value) { Bytes += 2 * value.size() + 3; }
    void Number(std::uint32_t) { Bytes += NumberRoom + 1; }
    void Path(std::span<const std::uint32_t> path) { Bytes += path.size() * (NumberRoom + 1) + 1; }
    void Address(const TAddress*) { Bytes += AddressRoom + 1; }
    void Network(const TNetwork* n) {
        Bytes += n ? Networks->Csv(*n).size() : NoNetworkCsv.size();
    }
};

// The fixed-width values from column Field on, each padded or cut to its width; those beyond
// the header are dropped.
struct TFixedSink {
    const std::size_t* Widths;
    std::size_t Count;
    std::size_t Field;
    char* P;
    std::string& Scratch;
    void Text(std::string_view value) {
        if (Field < Count) P = PutFixedText(P, value, Widths[Field]);
        ++Field;
    }
    void Number(std::uint32_t value) {
        char text[32];
        Text(std::string_view(text, static_cast<std::size_t>(PutNumber(text, value) - text)));
    }
    void Path(std::span<const std::uint32_t> path) {
        Scratch.resize(path.size() * (NumberRoom + 1));
        Text(std::string_view(Scratch.data(),
                              static_cast<std::size_t>(PutPath(Scratch.data(), path) -
                                                       Scratch.data())));
    }
    void Address(const TAddress* address) {
        Text(address ? FormatAddress(*address) : std::string());
    }
    void Network(const TNetwork* n) {
        Text(n ? std::string_view(n->Name) : std::string_view());
        Text(n ? std::string_view(n->Role) : std::string_view());
        Text(n ? std::string_view(n->Site) : std::string_view());
        Text(n ? std::string_view(n->Region) : std::string_view());
        Text(n ? std::string_view(n->Tenant) : std::string_view());
        Number(n ? n->AS : 0);
    }
};

}  // namespace

bool TEnrichedLines::InputMask(const TStreamEnrichment& stream, std::uint64_t& mask) {
    mask = 0;
    for (const auto& fields : stream.Inputs.Fields)
        for (int field : fields) {
            if (field < 0) continue;
            if (field >= 64) return false;
            mask |= std::uint64_t{1} << field;
        }
    return true;
}

TEnrichedLines::TEnrichedLines(TEnrichment::TView& view, const TStreamEnrichment& stream,
                               const TLineStyle& style)
    : FView(view), FStream(stream), FStyle(style) {
    InputMask(stream, Wanted);
}

void TEnrichedLines::Take(std::size_t field, std::string_view text) {
    if (field >= FTexts.size()) return;
    TText& kept = FTexts[field];
    // A text too long for an address or a number is kept as one that reads as neither.
    const std::size_t length = text.size() <= MaxInput ? text.size() : 0;
    std::copy_n(text.data(), length, kept.Bytes.data());
    kept.Length = static_cast<std::uint8_t>(length);
    FTaken |= std::uint64_t{1} << field;
}

void TEnrichedLines::End(TLineBuffer& out, std::size_t fields) {
    const TEnrichmentKeys keys =
        EnrichmentKeysOf(FStream, [this](std::size_t f) -> std::optional<std::string_view> {
            if (f >= FTexts.size() || (FTaken >> f & 1) == 0) return std::nullopt;
            return std::string_view(FTexts[f].Bytes.data(), FTexts[f].Length);
        });
    FTaken = 0;
    const TEnrichmentMatch match = FView.Lookup(keys);
    const TNetworkTable* const networks = FView.Networks();
    if (FStyle.Kind == TLineStyle::TKind::Csv) {
        TCsvRoom room{networks};
        PutEnrichmentColumns(match, room);
        char* const start = out.Reserve(room.Bytes + 2 + VectorSlack);
        TCsvSink sink{networks, start};
        PutEnrichmentColumns(match, sink);
        char* p = sink.P - 1;  // the last comma gives way to CR LF
        *p++ = '\r';
        *p++ = '\n';
        out.Commit(static_cast<std::size_t>(p - start));
        return;
    }
    char* const start = out.Reserve(FStyle.LineWidth + 2 + VectorSlack);
    TFixedSink sink{FStyle.Widths.data(), FStyle.Widths.size(), fields, start, FScratch};
    PutEnrichmentColumns(match, sink);
    char* p = sink.P;
    *p++ = '\r';
    *p++ = '\n';
    out.Commit(static_cast<std::size_t>(p - start));
}

}  // namespace tallowmere
