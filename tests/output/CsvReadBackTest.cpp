// CSV files read back by a standard CSV reader (Python's csv module) give exactly the values
// that were queued, whatever characters they hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "output/TDataWriter.h"
#include "tests/output/OutputTestSupport.h"

namespace tallowmere {
namespace {

using testing::TTempFolder;

// Each record of the file as one line of hexadecimal values separated by blanks.
const char* ReaderScript =
    "import csv,sys\n"
    "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
    "    for row in csv.reader(f):\n"
    "        print(' '.join('x' + v.encode('utf-8').hex() for v in row))\n";

// The leading 'x' is skipped and each pair of hex digits becomes one byte: "x612c" gives "a,". An
// empty value arrives as a bare "x", for which the loop does not run, so it still counts as a
// value on its line.
std::string FromHex(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 1; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Runs the script on the file and turns its output back into rows. If the pipe cannot be opened or
// the script prints nothing, the result is empty, which a caller sees as rows that do not match.
std::vector<TRow> ReadWithPython(const TTempFolder& dir, const std::string& file) {
    testing::WriteFile(dir / "read.py", ReaderScript);
    const std::string command = "python3 '" + (dir / "read.py") + "' '" + file + "'";
    std::vector<TRow> rows;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return rows;
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        // For a last line without a newline, end is npos and the count far too large; substr cuts
        // it to what is left.
        const std::string line = output.substr(start, end - start);
        TRow row;
        std::size_t at = 0;
        // The bound is <= so that a line ending just after a blank would still give its last,
        // empty piece. For "x31 x" the pieces are "x31" and "x", giving "1" and "", and at ends at
        // 6, past the size of 5.
        while (at <= line.size()) {
            const std::size_t blank = std::min(line.find(' ', at), line.size());
            row.push_back(FromHex(line.substr(at, blank - at)));
            at = blank + 1;
        }
        rows.push_back(row);
        start = end == std::string::npos ? output.size() : end + 1;
    }
    return rows;
}

TEST(CsvReadBack, StandardReaderGetsBackEveryValue) {
    // Two of the names need quoting themselves, so the header line is tested like the rows.
    const THeaderList header{{"Plain", 10}, {"With,Comma", 10}, {"Say \"Hi\"", 10}};
    const std::vector<TRow> rows = {
        {"1", "2", "3"},
        {"a,b", ",", ",,"},
        {"\"", "\"\"", "say \"hi\" there"},
        {"cr\rhere", "lf\nhere", "crlf\r\nhere"},
        {"", " leading and trailing ", "\t"},
        {"Grüße", "€", "semi;colon"},
        {"\"starts quoted\"", "ends with quote\"", "'single'"},
        {"", "", ""},
    };
    TTempFolder dir;
    // The CSV file gets a folder of its own, because read.py is written to dir and would otherwise
    // be counted among the files listed below.
    const std::string folder = dir / "out";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    TDataWriter writer(dtFlatFile, folder + "/", fftCSV, "", nullptr);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, header);
    // The loop copies each row, since the move would empty the originals that expected is built
    // from.
    for (TRow row : rows) ASSERT_TRUE(writer.WriteData(handle, std::move(row)));
    std::vector<TRow> expected{{"Plain", "With,Comma", "Say \"Hi\""}};
    expected.insert(expected.end(), rows.begin(), rows.end());
    std::vector<TRow> read;
    // Polled while the writer is still alive: a file with only some of the rows compares unequal
    // and is read again. The last attempt stays in read for the failure message.
    EXPECT_TRUE(testing::WaitFor([&] {
        const auto names = testing::ListFiles(folder);
        if (names.size() != 1) return false;
        read = ReadWithPython(dir, folder + "/" + names[0]);
        return read == expected;
    })) << ::testing::PrintToString(read);
}

}  // namespace
}  // namespace tallowmere
