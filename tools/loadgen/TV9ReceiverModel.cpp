/*
 * Replays a datagram as a collector would see it and adds the rows it should write to the
 * expectation. Receive lists the flowsets first, then handles them in order: LearnTemplates stores
 * layouts in FTemplates, and ExpectData uses them to cut later data into records. Because the
 * templates outlive the call, datagrams must be passed in the order of arrival. Texts come from
 * the static functions of TV9Encoder.
 */
#include "tools/loadgen/TV9ReceiverModel.h"

#include <vector>

#include "tools/loadgen/TV9Encoder.h"
#include "tools/loadgen/V9Vocabulary.h"

namespace tallowmere::loadgen {

namespace {

// Bytes beyond the received datagram read as zero, as in the collector's receive buffer.
std::uint16_t At16(std::span<const std::uint8_t> d, std::size_t i) {
    const unsigned hi = i < d.size() ? d[i] : 0;
    const unsigned lo = i + 1 < d.size() ? d[i + 1] : 0;
    return static_cast<std::uint16_t>(hi << 8 | lo);
}

std::uint32_t At32(std::span<const std::uint8_t> d, std::size_t i) {
    return static_cast<std::uint32_t>(At16(d, i)) << 16 | At16(d, i + 2);
}

// Scopes are not checked, because V9ScopeName has a text for unknown scope types as well.
bool Nameable(const TV9TemplateDef& def) {
    for (const auto& f : def.Fields) {
        if (!FindV9Type(f.Type)) return false;
    }
    return true;
}

}  // namespace

// Walks the whole chain of flowsets before acting on it, so that a chain found to run too far
// leaves neither templates nor rows behind.
void TV9ReceiverModel::Receive(std::span<const std::uint8_t> d, TExpectation& expect) {
    constexpr std::size_t MaxFlowsets = 16384;
    std::vector<TFlowset> flowsets;
    // The first flowset follows the 20-byte V9 header.
    std::size_t pos = 20;
    while (pos < d.size() && flowsets.size() < MaxFlowsets) {
        const std::size_t length = At16(d, pos + 2);
        // The length includes the flowset's own 4-byte header, so a smaller one is invalid, and a
        // zero would keep the walk in place. A length cut off on the way reads as zero and ends
        // the walk too.
        if (length < 4) break;  // the walk ends here; the flowsets before it count
        flowsets.push_back({pos, At16(d, pos), length});
        pos += length;
        if (pos > 65535) return;  // a chain that runs past the largest datagram: nothing counts
    }
    // Export time less uptime gives the second at which the exporter started. With 1000000 seconds
    // and an uptime of 5000 ms it is 999995, and a record stamped 3000 ms falls at 999998.
    const std::uint32_t baseTime = At32(d, 8) - At32(d, 4) / 1000;
    // Taken in order, so a template serves data that follows it in the same datagram, but not data
    // before it. Ids 2 to 255 are passed over.
    for (const auto& fs : flowsets) {
        if (fs.Id <= 1)
            LearnTemplates(d, fs, fs.Id == 1);
        else if (fs.Id >= 256)
            ExpectData(d, fs, baseTime, expect);
    }
}

void TV9ReceiverModel::LearnTemplates(std::span<const std::uint8_t> d, const TFlowset& fs,
                                      bool options) {
    std::size_t offset = 4;
    // Fewer than 4 remaining bytes cannot start a template record, so up to 3 bytes of padding end
    // the loop.
    while (offset + 4 <= fs.Length) {
        const std::size_t rec = fs.Offset + offset;
        TV9TemplateDef def;
        def.Id = At16(d, rec);
        def.Options = options;
        std::size_t scopeBytes = 0, fieldBytes = 0, first = 0;
        if (options) {
            scopeBytes = At16(d, rec + 2);
            fieldBytes = At16(d, rec + 4);
            first = 6;
        } else {
            // A plain template states a number of fields, each 4 bytes of type and length, whereas
            // an options template gives byte lengths directly.
            fieldBytes = 4 * static_cast<std::size_t>(At16(d, rec + 2));
            first = 4;
        }
        const std::size_t size = first + scopeBytes + fieldBytes;
        // A record reaching beyond its flowset or the bytes received is refused with the rest
        // of its flowset.
        if (offset + size > fs.Length || rec + size > d.size()) return;
        for (std::size_t k = 0; 4 * k < scopeBytes; ++k) {
            def.Scopes.push_back({At16(d, rec + first + 4 * k), At16(d, rec + first + 4 * k + 2)});
        }
        for (std::size_t m = 0; 4 * m < fieldBytes; ++m) {
            const std::size_t at = rec + first + scopeBytes + 4 * m;
            def.Fields.push_back({At16(d, at), At16(d, at + 2)});
        }
        // The newest definition of an id replaces the earlier one. If it has a field without a
        // name, the empty entry also removes the old layout, so data for that id yields no rows.
        if (Nameable(def))
            FTemplates[def.Id] = def;
        else
            FTemplates[def.Id] = std::nullopt;
        offset += size;
    }
}

void TV9ReceiverModel::ExpectData(std::span<const std::uint8_t> d, const TFlowset& fs,
                                  std::uint32_t baseTime, TExpectation& expect) {
    const auto it = FTemplates.find(fs.Id);
    if (it == FTemplates.end() || !it->second) return;
    const TV9TemplateDef& def = *it->second;
    const std::size_t size = def.RecordSize();
    // A record of no bytes would never advance the loop below.
    if (size == 0) return;
    const bool ms = expect.Milliseconds();
    const auto isTime = [](const TV9FieldDef& f) {
        const TV9TypeInfo* info = FindV9Type(f.Type);
        return info != nullptr && info->Text == TV9Text::vtTime;
    };
    TTextRow header = def.HeaderNames();
    if (ms) {
        // Keeps the scope names and rebuilds the rest, adding a milliseconds column right after
        // each time column. The row loop adds its values under the same condition, so header and
        // row stay equally long.
        header.resize(def.Scopes.size());
        for (const auto& f : def.Fields) {
            // The lookup cannot be null here, since only templates that pass Nameable are stored
            // with a layout.
            header.emplace_back(FindV9Type(f.Type)->Name);
            if (isTime(f)) header.push_back(TExpectation::MillisecondsName(header.back()));
        }
    }
    // Only records wholly inside both the flowset and the received bytes are real.
    for (std::size_t at = 4; at + size <= fs.Length && fs.Offset + at + size <= d.size();
         at += size) {
        const std::uint8_t* p = d.data() + fs.Offset + at;
        TTextRow row;
        row.reserve(header.size());
        for (const auto& f : def.Scopes) {
            row.push_back(TV9Encoder::ScopeText(p, f.Length));
            p += f.Length;
        }
        for (const auto& f : def.Fields) {
            row.push_back(TV9Encoder::FieldText(f.Type, p, f.Length, baseTime));
            // An uptime's milliseconds; a field shorter than 4 bytes reads as zeros past it.
            if (ms && isTime(f)) {
                std::uint32_t up = 0;
                // The timestamp text has whole seconds only, so the remainder goes in its own
                // column: an uptime of 123456 ms gives 456.
                for (std::size_t b = 0; b < 4; ++b) up = up << 8 | (b < f.Length ? p[b] : 0);
                row.push_back(std::to_string(up % 1000));
            }
            p += f.Length;
        }
        expect.Add(9, def.Id, header, std::move(row));
    }
}

}  // namespace tallowmere::loadgen
