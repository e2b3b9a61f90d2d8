// The destinations the collector writes to, a row each: what of the configuration it accepts,
// what its writers need, and how the writer of a stream is made. The router makes its writers
// with the row that accepts its destination; a new destination is a writer and a row.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigTypes.h"
#include "config/FileRules.h"
#include "decoding/FlowRow.h"
#include "output/ConnectionTest.h"

namespace tallowmere {

class TDataWriterWorker;
class TLogger;
class TNFAppConfiguration;
class TZstdHelpers;

// Where the rows go, as the configuration says.
struct TDestinationPlace {
    TDestinationType Type = dtFlatFile;
    // Files: the output folder with a trailing "/"; database tables: the table name prefix.
    std::string NamePrefix;
    TFlatFileType FlatFileType = fftCSV;
    std::string ConnectionString;
    bool Compressed = false;  // files compressed with zstd
    TFileRules Files;         // files: when they end, their marking while written, retention
};

// What a stream's writer is made of: the destination, the stream's key and header, and what
// the router shares with its writers.
struct TNewWriter {
    const TDestinationPlace& Place;
    const std::string& Source;
    int TemplateId = 0;
    int SenderId = 0;
    THeaderList Headers;
    std::string StreamName;  // the version part of its names (TDataWriterWorker)
    TLogger* Logger = nullptr;
    TZstdHelpers& Compression;  // the threads that help compress files
};

// What a destination's Prepare did: what it made (for the log), and why it cannot be used.
struct TDestinationReady {
    std::string Made;
    std::string Problem;
};

struct TDestination {
    std::string Name;  // as shown
    // The destination type of the configuration it accepts, and of a type that more rows
    // accept, the connection string's Driver item (upper case) it accepts; empty: any driver no
    // other row of the type takes.
    TDestinationType Type = dtFlatFile;
    std::string Driver;
    // True when the rows of its streams are to carry the milliseconds of their times
    // (THeaderField::Milliseconds) after the header's values; the others never see them.
    bool TakesMilliseconds = false;
    // True when its streams get the enrichment columns whenever enrichment is configured (typed
    // tables, where a new column is a new layout anyway); the others get them only when the
    // configuration asks (EnrichedColumns).
    bool TakesEnrichment = false;
    // What it is, as the configuration makes it ("CSV files", "database tables").
    std::function<std::string(const TNFAppConfiguration&)> Describe;
    // Why the configuration cannot start it ("" when it can); null: nothing to check.
    std::function<std::string(const TNFAppConfiguration&)> Unready;
    // Its place as the configuration gives it.
    std::function<TDestinationPlace(const TNFAppConfiguration&)> PlaceOf;
    // Makes what its writers need before the first row (the output folder of files), at the
    // start and at every reload; says what it made and why it could not. Null: nothing to make.
    std::function<TDestinationReady(const TDestinationPlace&)> Prepare;
    // Why its writers cannot write now, as far as can be seen without writing ("" when nothing
    // is seen wrong); asked by the health answer. Null: nothing to look at.
    std::function<std::string(const TDestinationPlace&)> Problem;
    // The writer of a stream; null when none can be made.
    std::function<std::unique_ptr<TDataWriterWorker>(TNewWriter&)> Make;
    // Opens the connection string's destination once and says what answered; null for a
    // destination that has no connection to test.
    std::function<TConnectionTestResult(const std::string&)> TestConnection;
};

class TDestinationTable {
  public:
    explicit TDestinationTable(std::vector<TDestination> rows) : FRows(std::move(rows)) {}

    // The row that accepts the destination type and connection string; null when no row takes
    // the type.
    const TDestination* Find(TDestinationType type, const std::string& connectionString) const;
    const TDestination* Find(const TNFAppConfiguration& config) const;
    const std::vector<TDestination>& Rows() const { return FRows; }

  private:
    std::vector<TDestination> FRows;
};

// The collector's destinations: files, ODBC databases, ClickHouse. Made once, never changed.
const TDestinationTable& StandardDestinations();

}  // namespace tallowmere
