#include "reception/TEnrichedLines.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "decoding/LineBytes.h"
#include "decoding/ValueFormats.h"

namespace tallowmere {

namespace {

using namespace linebytes;

// The most bytes a number's text takes, and an address's; the writers of numbers and IPv4
// addresses store up to WriteSlack bytes past their text, which the values after them overwrite
// (the line keeps VectorSlack spare bytes past the last).
constexpr std::size_t NumberRoom = 10;
constexpr std::size_t AddressRoom = 46;
static_assert(WriteSlack <= VectorSlack + 2);

// A network without a match in CSV: five empty texts and the AS number 0.
constexpr std::string_view NoNetworkCsv = ",,,,,0,";

char* PutNumber(char* p, std::uint32_t value) {
    return p + WriteDecimalTo(p, value);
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
        if (address != nullptr && !address->IsV6) {
            P += WriteIPv4To(P, address->V4);
        } else if (address != nullptr) {
            const std::string text = FormatAddress(*address);
            std::memcpy(P, text.data(), text.size());
            P += text.size();
        }
        *P++ = ',';
    }
    void Network(const TNetwork* n) {
        if (n == nullptr) {
            std::memcpy(P, NoNetworkCsv.data(), NoNetworkCsv.size());
            P += NoNetworkCsv.size();
            return;
        }
        // The table keeps VectorSlack readable bytes past its last text, and the line as many
        // writable ones past its values: the text is copied 16 bytes at a time.
        const std::string_view text = Networks->Csv(*n);
#if defined(__SSE2__)
        for (std::size_t i = 0; i < text.size(); i += 16)
            StoreVector(P + i, LoadVector(text.data() + i));
#else
        std::memcpy(P, text.data(), text.size());
#endif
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
    void Network(const TNetwork* n) { Bytes += n ? Networks->Csv(*n).size() : NoNetworkCsv.size(); }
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
        Scratch.resize(path.size() * (NumberRoom + 1) + WriteSlack);
        Text(std::string_view(Scratch.data(), static_cast<std::size_t>(
                                                  PutPath(Scratch.data(), path) - Scratch.data())));
    }
    void Address(const TAddress* address) {
        char text[32];
        if (address != nullptr && !address->IsV6) {
            Text(std::string_view(text, WriteIPv4To(text, address->V4)));
        } else {
            Text(address ? FormatAddress(*address) : std::string());
        }
    }
    void Network(const TNetwork* n) { PutNetworkValues(n, *this); }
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
    CopyShort(kept.Bytes.data(), text.data(), length);
    kept.Length = static_cast<std::uint8_t>(length);
    FTaken |= std::uint64_t{1} << field;
}

void TEnrichedLines::TakeValue(std::size_t field, const TFieldValue& value) {
    if (field >= FValues.size()) return;
    TValue& kept = FValues[field];
    kept.Kind = value.Kind;
    kept.Value = value.Value;
    if (value.Kind == TFieldValue::TKind::IPv6) std::memcpy(kept.V6.data(), value.V6, 16);
    if (value.Kind == TFieldValue::TKind::IPv4) FView.PrefetchV4(value.Value);
    FValued |= std::uint64_t{1} << field;
}

TEnrichmentKeys TEnrichedLines::KeysOfTaken() {
    // A field's value, where it was read from the record's bytes, reads as its text would.
    const auto text = [this](std::size_t f) -> std::optional<std::string_view> {
        if (f >= FTexts.size() || (FTaken >> f & 1) == 0) return std::nullopt;
        return std::string_view(FTexts[f].Bytes.data(), FTexts[f].Length);
    };
    const auto valued = [this](std::size_t f) { return f < FValues.size() && (FValued >> f & 1); };
    const TEnrichmentKeys keys = EnrichmentKeysOf(
        FStream,
        [&](std::size_t f, TAddress& to) {
            if (!valued(f)) {
                const auto t = text(f);
                return t && ReadInputAddress(*t, to);
            }
            const TValue& v = FValues[f];
            if (v.Kind == TFieldValue::TKind::Number) return false;
            to.IsV6 = v.Kind == TFieldValue::TKind::IPv6;
            if (to.IsV6) {
                to.V6 = v.V6;
            } else {
                to.V4 = v.Value;
            }
            return true;
        },
        [&](std::size_t f, std::uint32_t& to) {
            if (!valued(f)) {
                const auto t = text(f);
                return t && ReadInputNumber(*t, to);
            }
            if (FValues[f].Kind != TFieldValue::TKind::Number) return false;
            to = FValues[f].Value;
            return true;
        });
    FTaken = 0;
    FValued = 0;
    return keys;
}

void TEnrichedLines::Wait() {
    FWaitingKeys[FWaiting++] = KeysOfTaken();
}

void TEnrichedLines::End(TLineBuffer& out, std::size_t fields) {
    if (FEnded < FWaiting) {
        if (FEnded == 0)
            FView.Lookup(std::span<const TEnrichmentKeys>(FWaitingKeys.data(), FWaiting),
                         std::span<TEnrichmentMatch>(FWaitingMatches.data(), FWaiting));
        Columns(out, fields, FWaitingMatches[FEnded]);
        if (++FEnded == FWaiting) FWaiting = FEnded = 0;
        return;
    }
    FView.Lookup(KeysOfTaken(), FMatch);
    Columns(out, fields, FMatch);
}

void TEnrichedLines::Columns(TLineBuffer& out, std::size_t fields, const TEnrichmentMatch& match) {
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
