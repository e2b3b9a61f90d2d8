// The collector's flow files in an output folder (docs/outputs.md): which they are, what their
// names say (source, stream, time), their header line, and how one of their lines is cut into
// values, CSV or fixed width.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {

struct TStoredFile {
    std::string Path;
    std::string Name;
    // The source part of the name (192.0.2.7, 2001-db8--7, 192.0.2.7-udp514), and its address
    // as text (2001:db8::7), empty when it holds none.
    std::string Exporter;
    std::string ExporterAddress;
    std::string Stream;         // sender and template part: "0_5", "256_10", "0_sflowflow"
    std::int64_t NameTime = 0;  // the local time of the name, as seconds since 1970 (UTC)
    bool Fixed = false;         // .txt: fixed-width lines
    bool Zstd = false;
    std::uint64_t Size = 0;
};

// The flow files of a folder, oldest name first. Names are those the collector writes, also
// with a suffix after the extension (a file still being written, such as ".part"). Others are
// passed over; false with a message when the folder cannot be read.
bool FindStoredFiles(const std::string& folder, std::vector<TStoredFile>& files,
                     std::string& error);
// True, with the file's entry, when a name is one of a flow file.
bool ReadStoredFileName(std::string_view name, TStoredFile& file);

// How the lines of one file are cut into values, learnt from its header line.
struct TFileLayout {
    bool Fixed = false;
    std::vector<std::string> Names;
    std::vector<std::uint32_t> Starts;  // fixed width: where each value starts in its line
    std::vector<std::uint32_t> Widths;  // the last one reaches to the line's end
};

// The layout of a header line (without its line end).
TFileLayout ReadHeaderLine(std::string_view line, bool fixed);

// The first count values of a line (without its line end) into values; fewer when the line
// holds fewer. CSV values that are quoted are unquoted into scratch, which must outlive values.
void SplitCsvLine(std::string_view line, std::size_t count, std::vector<std::string_view>& values,
                  std::deque<std::string>& scratch);
void SplitFixedLine(std::string_view line, const TFileLayout& layout, std::size_t count,
                    std::vector<std::string_view>& values);

}  // namespace tallowmere
