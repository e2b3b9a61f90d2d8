// Rows per second on one core: a full V5 datagram (30 records), a V9 datagram of 30 records of
// a typical 18-field IPv4 template and an IPFIX message of the same records, decoded with a
// decoder per datagram into new rows (*Rows), into rows filled again (*Refilled: of one datagram,
// of varied values, or cold in cache), and from a V5 datagram on into CSV lines (*ToCsvLines:
// through rows, or each record straight into its line, *RecordsToCsvLines).
// Run:
// taskset -c 2 build/.../decoding_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "decoding/fixed/TFixedVersionParser.h"
#include "decoding/templates/TIpfixParser.h"
#include "decoding/templates/TNetFlowV9Parser.h"
#include "output/files/TCsvLineFormat.h"

namespace tallowmere {
namespace {

class TBytes {
  public:
    TBytes& U8(std::uint8_t v) {
        FBytes.push_back(v);
        return *this;
    }
    TBytes& U16(std::uint16_t v) { return U8(static_cast<std::uint8_t>(v >> 8)).U8(v & 0xFF); }
    TBytes& U32(std::uint32_t v) {
        return U16(static_cast<std::uint16_t>(v >> 16)).U16(static_cast<std::uint16_t>(v));
    }
    std::size_t Size() const { return FBytes.size(); }
    void Patch16(std::size_t at, std::uint16_t v) {
        FBytes[at] = static_cast<std::uint8_t>(v >> 8);
        FBytes[at + 1] = static_cast<std::uint8_t>(v);
    }
    void Patch32(std::size_t at, std::uint32_t v) {
        Patch16(at, static_cast<std::uint16_t>(v >> 16));
        Patch16(at + 2, static_cast<std::uint16_t>(v));
    }
    std::vector<std::uint8_t> InBuffer() const {
        std::vector<std::uint8_t> buffer(65536, 0);
        std::copy(FBytes.begin(), FBytes.end(), buffer.begin());
        return buffer;
    }

  private:
    std::vector<std::uint8_t> FBytes;
};

constexpr int Records = 30;

// Values that vary like real traffic: addresses of all lengths, large counters, ephemeral ports.
std::uint32_t Varied(int i, std::uint32_t base) {
    return base + static_cast<std::uint32_t>(i) * 2654435761u;
}

void AddFlow(TBytes& b, int i, bool v9) {
    b.U32(0x0A000000 | Varied(i, 17) % 0xFFFFFF).U32(0xC0A80000 | (Varied(i, 3) & 0xFFFF));
    b.U32(0xAC100001);
    b.U16(static_cast<std::uint16_t>(i % 48)).U16(static_cast<std::uint16_t>(3 + i % 7));
    b.U32(Varied(i, 1) % 100000).U32(Varied(i, 5));
    b.U32(86300000 + static_cast<std::uint32_t>(i) * 997).U32(86400000);
    if (v9) {
        b.U16(static_cast<std::uint16_t>(40000 + i)).U16(443).U8(0x1B).U8(6).U8(0);
    } else {
        b.U16(static_cast<std::uint16_t>(40000 + i)).U16(443).U8(0).U8(0x1B).U8(6).U8(0);
    }
    b.U16(64512).U16(static_cast<std::uint16_t>(13335 + i)).U8(24).U8(16);
    if (!v9) b.U16(0);
}

// Flows first, first + 1, ... so that datagrams made with other firsts hold other values.
TBytes V5Bytes(int first) {
    TBytes b;
    b.U16(5).U16(Records).U32(86400500).U32(1700000000).U32(0).U32(1).U8(0).U8(1).U16(0);
    for (int i = 0; i < Records; ++i) AddFlow(b, first + i, false);
    return b;
}

std::vector<std::uint8_t> V5Datagram(std::size_t& size) {
    const TBytes b = V5Bytes(0);
    size = b.Size();
    return b.InBuffer();
}

// The template fields in record order: (type, length), 45 bytes per record.
constexpr std::uint16_t Fields[][2] = {{8, 4}, {12, 4}, {15, 4}, {10, 2}, {14, 2}, {2, 4},
                                       {1, 4}, {22, 4}, {21, 4}, {7, 2},  {11, 2}, {6, 1},
                                       {4, 1}, {5, 1},  {16, 2}, {17, 2}, {9, 1},  {13, 1}};

void V9Header(TBytes& b) {
    b.U16(9).U16(1).U32(86400500).U32(1700000000).U32(1).U32(0);
}

std::vector<std::uint8_t> V9TemplateDatagram(std::size_t& size) {
    TBytes b;
    V9Header(b);
    b.U16(0).U16(static_cast<std::uint16_t>(8 + 4 * std::size(Fields))).U16(256);
    b.U16(static_cast<std::uint16_t>(std::size(Fields)));
    for (const auto& f : Fields) b.U16(f[0]).U16(f[1]);
    size = b.Size();
    return b.InBuffer();
}

std::vector<std::uint8_t> V9DataDatagram(std::size_t& size) {
    TBytes b;
    V9Header(b);
    const std::size_t start = b.Size();
    b.U16(256).U16(0);
    for (int i = 0; i < Records; ++i) AddFlow(b, i, true);
    while ((b.Size() - start) % 4 != 0) b.U8(0);
    b.Patch16(start + 2, static_cast<std::uint16_t>(b.Size() - start));
    size = b.Size();
    return b.InBuffer();
}

void V5Rows(benchmark::State& state) {
    std::size_t size = 0;
    const auto buffer = V5Datagram(size);
    std::int64_t rows = 0;
    for (auto _ : state) {
        const TNetFlowV5Parser parser(buffer, size);
        const int count = parser.Count();
        for (int i = 0; i < count; ++i) {
            std::optional<TRow> row = parser.GetRow(i);
            benchmark::DoNotOptimize(row);
        }
        rows += count;
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(V5Rows);

// The receivers' path: every row filled again in place, its storage kept from the last time;
// with milliseconds, the rows of a ClickHouse stream, which carry those of the times too.
void V5RowsRefilledOf(benchmark::State& state, bool milliseconds) {
    std::size_t size = 0;
    const auto buffer = V5Datagram(size);
    std::vector<TRow> rows(64);
    std::int64_t filled = 0;
    for (auto _ : state) {
        const TNetFlowV5Parser parser(buffer, size);
        const int count = parser.Count();
        for (int i = 0; i < count; ++i) {
            TRow& row = rows[static_cast<std::size_t>(i)];
            parser.FillRow(i, row);
            if (milliseconds) parser.AppendMilliseconds(i, row);
        }
        benchmark::DoNotOptimize(rows.data());
        filled += count;
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(filled), benchmark::Counter::kIsRate);
}
void V5RowsRefilled(benchmark::State& state) {
    V5RowsRefilledOf(state, false);
}
BENCHMARK(V5RowsRefilled);
void V5RowsRefilledWithMilliseconds(benchmark::State& state) {
    V5RowsRefilledOf(state, true);
}
BENCHMARK(V5RowsRefilledWithMilliseconds);

// 1,024 V5 datagrams of other values, each of size bytes. With clocks, each is of an exporter
// clock of its own and its records' times lie anywhere in the hour before it, as the load
// generator sends them: nearly every time is of another minute than the one before.
std::vector<std::vector<std::uint8_t>> VariedV5Datagrams(std::size_t& size, bool clocks = false) {
    std::vector<std::vector<std::uint8_t>> buffers;
    for (int d = 0; d < 1024; ++d) {
        TBytes b = V5Bytes(d * Records);
        if (clocks) {
            b.Patch32(8, 1500000000 + static_cast<std::uint32_t>(d) * 390001);
            for (int i = 0; i < Records; ++i) {
                const std::size_t record = 24 + static_cast<std::size_t>(i) * 48;
                b.Patch32(record + 24, 86400500 - Varied(d * Records + i, 11) % 3600000);
                b.Patch32(record + 28, 86400500 - Varied(d * Records + i, 13) % 600000);
            }
        }
        size = b.Size();
        buffers.push_back(b.InBuffer());
        buffers.back().resize(size);
    }
    return buffers;
}

// The same, over 1,024 datagrams of other values in turn, as a receiver sees them: the branches
// that depend on each value's length cannot be learned from one datagram seen again and again.
// The rows come in turn from a pool of poolRows: 64 stay in the core's caches; 30,000, about what
// a stream keeps in circulation between its receiver and its writer, do not.
void RefillVariedRows(benchmark::State& state, std::size_t poolRows) {
    std::size_t size = 0;
    const auto buffers = VariedV5Datagrams(size);
    std::vector<TRow> rows(poolRows);
    std::int64_t filled = 0;
    std::size_t next = 0, r = 0;
    for (auto _ : state) {
        const TNetFlowV5Parser parser(buffers[next], size);
        next = (next + 1) % buffers.size();
        const int count = parser.Count();
        for (int i = 0; i < count; ++i) {
            parser.FillRow(i, rows[r]);
            r = (r + 1) % rows.size();
        }
        benchmark::DoNotOptimize(rows.data());
        filled += count;
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(filled), benchmark::Counter::kIsRate);
}

void V5RowsRefilledVaried(benchmark::State& state) {
    RefillVariedRows(state, 64);
}
BENCHMARK(V5RowsRefilledVaried);

void V5RowsRefilledVariedCold(benchmark::State& state) {
    RefillVariedRows(state, 30000);
}
BENCHMARK(V5RowsRefilledVariedCold);

// What a decoder thread does with V5 for a file stream: batches of 32 datagrams (of 1,024 in
// turn) filled into the batch's rows, then each row formatted into a CSV line as it is queued.

void V5RowsToCsvLines(benchmark::State& state) {
    constexpr int PerBatch = 32;
    std::size_t size = 0;
    const auto buffers = VariedV5Datagrams(size);
    const TCsvLineFormat format;
    std::vector<TRow> rows(PerBatch * Records);
    TLineBuffer lines;
    std::int64_t filled = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        std::size_t r = 0;
        for (int d = 0; d < PerBatch; ++d) {
            const TNetFlowV5Parser parser(buffers[next], size);
            next = (next + 1) % buffers.size();
            for (int i = 0; i < parser.Count(); ++i) parser.FillRow(i, rows[r++]);
        }
        lines.Clear();
        for (std::size_t i = 0; i < r; ++i) format.Append(lines, rows[i]);
        benchmark::DoNotOptimize(lines.Data());
        filled += static_cast<std::int64_t>(r);
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(filled), benchmark::Counter::kIsRate);
}
BENCHMARK(V5RowsToCsvLines);

void V5RowsToCsvLinesFused(benchmark::State& state) {
    constexpr int PerBatch = 32;
    std::size_t size = 0;
    const auto buffers = VariedV5Datagrams(size);
    const TCsvLineFormat format;
    TRow row;
    TLineBuffer lines;
    std::int64_t filled = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        lines.Clear();
        for (int d = 0; d < PerBatch; ++d) {
            const TNetFlowV5Parser parser(buffers[next], size);
            next = (next + 1) % buffers.size();
            for (int i = 0; i < parser.Count(); ++i) {
                parser.FillRow(i, row);
                format.Append(lines, row);
                ++filled;
            }
        }
        benchmark::DoNotOptimize(lines.Data());
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(filled), benchmark::Counter::kIsRate);
}
BENCHMARK(V5RowsToCsvLinesFused);

// What a decoder thread does now with V5 for a file stream: each record written straight from
// the datagram into its CSV line, no row in between.
void RecordsToCsvLines(benchmark::State& state, bool clocks) {
    constexpr int PerBatch = 32;
    std::size_t size = 0;
    const auto buffers = VariedV5Datagrams(size, clocks);
    const TCsvLineFormat csv;
    const TLineFormat& format = csv;  // as the decoders see it
    TLineBatch lines;
    lines.reserve(PerBatch * 30);
    std::int64_t filled = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        lines.Clear();
        for (int d = 0; d < PerBatch; ++d) {
            const TNetFlowV5Parser parser(buffers[next], size);
            next = (next + 1) % buffers.size();
            parser.AppendLines(format.Style(), lines, 0, parser.Count());
            filled += parser.Count();
        }
        benchmark::DoNotOptimize(lines.Text.Data());
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(filled), benchmark::Counter::kIsRate);
}

void V5RecordsToCsvLines(benchmark::State& state) {
    RecordsToCsvLines(state, false);
}
BENCHMARK(V5RecordsToCsvLines);

// The same with an exporter clock of each datagram's own.
void V5RecordsToCsvLinesClocks(benchmark::State& state) {
    RecordsToCsvLines(state, true);
}
BENCHMARK(V5RecordsToCsvLinesClocks);

// The same records in an IPFIX message: its 16-byte header and set IDs, and an options record
// with the system init time that its uptimes (FIRST_SWITCHED, LAST_SWITCHED) count from, so
// that it formats what V9 formats.
void IpfixHeader(TBytes& b) {
    b.U16(10).U16(0).U32(1700000000).U32(1).U32(0);
}

std::vector<std::uint8_t> IpfixTemplateMessage(std::size_t& size) {
    TBytes b;
    IpfixHeader(b);
    b.U16(2).U16(static_cast<std::uint16_t>(8 + 4 * std::size(Fields))).U16(256);
    b.U16(static_cast<std::uint16_t>(std::size(Fields)));
    for (const auto& f : Fields) b.U16(f[0]).U16(f[1]);
    b.U16(3).U16(18).U16(300).U16(2).U16(1).U16(149).U16(4).U16(160).U16(8);
    b.U16(300).U16(16).U32(0).U32(395).U32(3401518080U);  // 1,699,913,600,000 ms
    b.Patch16(2, static_cast<std::uint16_t>(b.Size()));
    size = b.Size();
    return b.InBuffer();
}

std::vector<std::uint8_t> IpfixDataMessage(std::size_t& size) {
    TBytes b;
    IpfixHeader(b);
    const std::size_t start = b.Size();
    b.U16(256).U16(0);
    for (int i = 0; i < Records; ++i) AddFlow(b, i, true);
    b.Patch16(start + 2, static_cast<std::uint16_t>(b.Size() - start));
    b.Patch16(2, static_cast<std::uint16_t>(b.Size()));
    size = b.Size();
    return b.InBuffer();
}

template <class THandler>
void EachDataSet(TNetFlowV9Parser& parser, const THandler& onData) {
    parser.ProcessFlowsets(onData);
}
template <class THandler>
void EachDataSet(TIpfixParser& parser, const THandler& onData) {
    parser.ProcessSets(onData);
}

// Learns the templates; false when a record of the data datagram would have an empty value (a
// time without its base, say), which would make the versions' figures incomparable.
template <class TParser>
bool Learn(TNetFlowV9TemplateList& list, const std::vector<std::uint8_t>& templates,
           std::size_t templateSize, const std::vector<std::uint8_t>& data, std::size_t dataSize) {
    TParser learn(templates, templateSize, list);
    EachDataSet(learn, nullptr);
    bool whole = true;
    TParser check(data, dataSize, list);
    EachDataSet(check, [&](const TNetFlowV9Template&, const TV9DataFlowSplitter& records) {
        for (int j = 0; j < records.Count(); ++j)
            for (const auto value : records.GetData(j)) whole = whole && !value.empty();
    });
    return whole;
}

// New rows for every record of the data datagram, its templates learned once.
template <class TParser>
void TemplateRows(benchmark::State& state, std::vector<std::uint8_t> (*makeTemplates)(std::size_t&),
                  std::vector<std::uint8_t> (*makeData)(std::size_t&)) {
    std::size_t templateSize = 0, dataSize = 0;
    const auto templates = makeTemplates(templateSize);
    const auto data = makeData(dataSize);
    TNetFlowV9TemplateList list;
    if (!Learn<TParser>(list, templates, templateSize, data, dataSize))
        state.SkipWithError("a record of the data datagram has an empty value");
    std::int64_t rows = 0;
    for (auto _ : state) {
        TParser parser(data, dataSize, list);
        EachDataSet(parser, [&](const TNetFlowV9Template&, const TV9DataFlowSplitter& records) {
            for (int j = 0; j < records.Count(); ++j) {
                TRow row = records.GetData(j);
                benchmark::DoNotOptimize(row);
            }
            rows += records.Count();
        });
    }
    if (rows == 0) state.SkipWithError("the data datagram yielded no rows");
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// The same, the rows filled again in place as the decoder threads fill them.
template <class TParser>
void TemplateRowsRefilled(benchmark::State& state,
                          std::vector<std::uint8_t> (*makeTemplates)(std::size_t&),
                          std::vector<std::uint8_t> (*makeData)(std::size_t&),
                          bool milliseconds = false) {
    std::size_t templateSize = 0, dataSize = 0;
    const auto templates = makeTemplates(templateSize);
    const auto data = makeData(dataSize);
    TNetFlowV9TemplateList list;
    if (!Learn<TParser>(list, templates, templateSize, data, dataSize))
        state.SkipWithError("a record of the data datagram has an empty value");
    std::vector<TRow> rows(64);
    std::int64_t filled = 0;
    for (auto _ : state) {
        TParser parser(data, dataSize, list);
        EachDataSet(parser, [&](const TNetFlowV9Template&, const TV9DataFlowSplitter& records) {
            for (int j = 0; j < records.Count() && j < 64; ++j) {
                records.FillData(j, rows[static_cast<std::size_t>(j)]);
                if (milliseconds) records.AppendMilliseconds(j, rows[static_cast<std::size_t>(j)]);
            }
            benchmark::DoNotOptimize(rows.data());
            filled += records.Count();
        });
    }
    if (filled == 0) state.SkipWithError("the data datagram yielded no rows");
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(filled), benchmark::Counter::kIsRate);
}

// Every record of the data datagram written straight into its CSV line.
template <class TParser>
void TemplateRecordsToCsvLines(benchmark::State& state,
                               std::vector<std::uint8_t> (*makeTemplates)(std::size_t&),
                               std::vector<std::uint8_t> (*makeData)(std::size_t&)) {
    std::size_t templateSize = 0, dataSize = 0;
    const auto templates = makeTemplates(templateSize);
    const auto data = makeData(dataSize);
    TNetFlowV9TemplateList list;
    if (!Learn<TParser>(list, templates, templateSize, data, dataSize))
        state.SkipWithError("a record of the data datagram has an empty value");
    const TCsvLineFormat csv;
    const TLineFormat& format = csv;  // as the decoders see it
    TLineBatch lines;
    lines.reserve(1024);
    std::int64_t filled = 0;
    for (auto _ : state) {
        lines.Clear();
        TParser parser(data, dataSize, list);
        EachDataSet(parser, [&](const TNetFlowV9Template&, const TV9DataFlowSplitter& records) {
            records.AppendLines(format.Style(), lines, 0, records.Count());
            filled += records.Count();
        });
        benchmark::DoNotOptimize(lines.Text.Data());
    }
    if (filled == 0) state.SkipWithError("the data datagram yielded no rows");
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(filled), benchmark::Counter::kIsRate);
}

void V9Records18FieldIPv4ToCsvLines(benchmark::State& state) {
    TemplateRecordsToCsvLines<TNetFlowV9Parser>(state, V9TemplateDatagram, V9DataDatagram);
}
BENCHMARK(V9Records18FieldIPv4ToCsvLines);

void V9Rows18FieldIPv4(benchmark::State& state) {
    TemplateRows<TNetFlowV9Parser>(state, V9TemplateDatagram, V9DataDatagram);
}
BENCHMARK(V9Rows18FieldIPv4);

void V9Rows18FieldIPv4Refilled(benchmark::State& state) {
    TemplateRowsRefilled<TNetFlowV9Parser>(state, V9TemplateDatagram, V9DataDatagram);
}
BENCHMARK(V9Rows18FieldIPv4Refilled);

void V9Rows18FieldIPv4RefilledWithMilliseconds(benchmark::State& state) {
    TemplateRowsRefilled<TNetFlowV9Parser>(state, V9TemplateDatagram, V9DataDatagram, true);
}
BENCHMARK(V9Rows18FieldIPv4RefilledWithMilliseconds);

void IpfixRows18FieldIPv4(benchmark::State& state) {
    TemplateRows<TIpfixParser>(state, IpfixTemplateMessage, IpfixDataMessage);
}
BENCHMARK(IpfixRows18FieldIPv4);

void IpfixRows18FieldIPv4Refilled(benchmark::State& state) {
    TemplateRowsRefilled<TIpfixParser>(state, IpfixTemplateMessage, IpfixDataMessage);
}
BENCHMARK(IpfixRows18FieldIPv4Refilled);

}  // namespace
}  // namespace tallowmere

BENCHMARK_MAIN();
