/*
 * Describes each output destination as a row of data and functions, so that code using a row needs
 * no branch on the destination. Files fills its row alone; the two database makers start from
 * DatabaseRow and add what differs. PlaceOf turns the configuration into a TDestinationPlace,
 * which Prepare and Problem take directly and Make receives inside a TNewWriter. Find selects the
 * row by type and driver, and StandardDestinations holds the one shared table.
 */
#include "output/Destinations.h"

#include "config/Config.h"
#include "config/NFAppConfiguration.h"
#include "output/ConnectionItems.h"
#include "output/clickhouse/ClickHouseConnectionTest.h"
#include "output/clickhouse/ClickHouseSettings.h"
#include "output/clickhouse/TClickHouseDataWriterWorker.h"
#include "output/files/OutputFolder.h"
#include "output/files/TFileDataWriterWorker.h"
#include "output/odbc/OdbcConnectionTest.h"
#include "output/odbc/TDBDataWriterWorker.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

// The database tables of every database destination start with this.
constexpr const char* TablePrefix = "NFLOW_";

// A setting of nothing but blanks counts as empty, because the value is trimmed before the test.
std::string UnlessBlank(const std::string& value, const char* problem) {
    return Trim(value).empty() ? problem : "";
}

// What every database destination reads of the configuration.
TDestination DatabaseRow(std::string name) {
    // Driver, Prepare, Problem, Make and TestConnection are left unset. The caller has to add
    // Make, and a row that keeps its Driver empty serves as the fallback for its type.
    TDestination row;
    row.Name = std::move(name);
    row.Type = dtDatabase;
    row.Describe = [](const TNFAppConfiguration&) { return std::string("database tables"); };
    row.Unready = [](const TNFAppConfiguration& config) {
        return UnlessBlank(config.ConnectionString(), "Connection string is empty");
    };
    row.PlaceOf = [](const TNFAppConfiguration& config) {
        // The values go to the members of TDestinationPlace by position, so a change in the order
        // of that struct must be repeated here and in Files. The format, compression and file
        // rules only fill their places for a database.
        return TDestinationPlace{dtDatabase, TablePrefix, fftCSV, config.ConnectionString(),
                                 false,      {}};
    };
    return row;
}

TDestination Files() {
    TDestination row;
    row.Name = "files";
    row.Type = dtFlatFile;
    row.Describe = [](const TNFAppConfiguration& config) {
        return std::string(config.FlatFileType() == fftFixed ? "fixed-width" : "CSV") +
               (config.Compressed() ? " files, zstd-compressed" : " files");
    };
    row.Unready = [](const TNFAppConfiguration& config) {
        return UnlessBlank(config.OutputFolder(), "Output path is empty");
    };
    row.PlaceOf = [](const TNFAppConfiguration& config) {
        return TDestinationPlace{dtFlatFile,
                                 AddTrailingBackslash(config.OutputFolder()),
                                 config.FlatFileType(),
                                 std::string(),
                                 config.Compressed(),
                                 config.FileRules()};
    };
    row.Prepare = [](const TDestinationPlace& place) {
        const TFolderPrepared prepared = PrepareOutputFolder(place.NamePrefix);
        return TDestinationReady{
            prepared.Made.empty() ? "" : "Created the output folder \"" + prepared.Made + "\"",
            prepared.Problem};
    };
    row.Problem = [](const TDestinationPlace& place) {
        return OutputFolderProblem(place.NamePrefix);
    };
    row.Make = [](TNewWriter& made) -> std::unique_ptr<TDataWriterWorker> {
        // The headers are moved out of made, so one TNewWriter serves for one Make call only. The
        // compression pointer is null when the place asks for no compression.
        return std::make_unique<TFileDataWriterWorker>(
            made.Place.FlatFileType, made.Place.NamePrefix, made.Source, made.TemplateId,
            made.SenderId, std::move(made.Headers), made.Logger,
            made.Place.Compressed ? &made.Compression : nullptr, made.StreamName, made.Place.Files);
    };
    return row;
}

// The writer of a database destination: its tables' writers are made alike.
template <typename TWriter>
std::unique_ptr<TDataWriterWorker> MakeTableWriter(TNewWriter& made) {
    // Each writer class used here needs a constructor that takes these arguments in this order. As
    // with files, made gives up its headers.
    return std::make_unique<TWriter>(made.Place.ConnectionString, made.Place.NamePrefix,
                                     made.Source, made.TemplateId, made.SenderId,
                                     std::move(made.Headers), made.Logger, made.StreamName);
}

TDestination OdbcDatabase() {
    TDestination row = DatabaseRow("ODBC database");
    row.Make = MakeTableWriter<TDBDataWriterWorker>;
    row.TestConnection = TestOdbcConnection;
    return row;
}

TDestination ClickHouse() {
    TDestination row = DatabaseRow("ClickHouse");
    // Find compares this with the connection string's driver after upper-casing that one only, so
    // the constant must itself be in upper case.
    row.Driver = ClickHouseDriver;
    // Each time with milliseconds has a column of them beside it.
    row.TakesMilliseconds = true;
    row.TakesEnrichment = true;
    row.Make = MakeTableWriter<TClickHouseDataWriterWorker>;
    row.TestConnection = TestClickHouseConnection;
    return row;
}

}  // namespace

const TDestination* TDestinationTable::Find(TDestinationType type,
                                            const std::string& connectionString) const {
    // A row with the very driver wins wherever it stands; the first row without a driver is only
    // remembered. In the standard table a database string with no Driver item therefore ends at
    // the ODBC row, while one naming ClickHouseDriver passes that row and returns the ClickHouse
    // one behind it.
    const std::string driver = ConnectionDriver(connectionString);
    const TDestination* anyDriver = nullptr;
    for (const TDestination& row : FRows) {
        if (row.Type != type) continue;
        if (!row.Driver.empty() && row.Driver == driver) return &row;
        if (row.Driver.empty() && anyDriver == nullptr) anyDriver = &row;
    }
    return anyDriver;
}

const TDestination* TDestinationTable::Find(const TNFAppConfiguration& config) const {
    return Find(config.DestinationType(), config.ConnectionString());
}

const TDestinationTable& StandardDestinations() {
    // Built on the first call, once even if several threads arrive together. Pointers that Find
    // returns from this table stay valid until the program's static objects are destroyed.
    static const TDestinationTable table({Files(), OdbcDatabase(), ClickHouse()});
    return table;
}

}  // namespace tallowmere
