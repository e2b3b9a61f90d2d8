// The insert of one batch of rows into a table in few round trips, in the form each engine's
// ODBC driver runs fastest, and of single rows when a batch has to be retried row by row:
// - parameter arrays: the one-row insert executed over arrays of all rows (MariaDB, MySQL and
//   any other engine);
// - multi-row: "values (?,..),(?,..),..." of up to MultiRowMarkers markers, since the SQLite
//   driver prepares the statement anew for every parameter set;
// - column arrays: one array of each column's values, "select * from unnest(?::varchar[],..)",
//   since the PostgreSQL driver sends parameter arrays as one statement per row, which the
//   server parses one by one.
// Values are bound as parameters in every form; none is ever part of a statement's text.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decoding/FlowRow.h"
#include "output/TRowList.h"
#include "platform/OdbcTextParameters.h"

namespace tallowmere {

class TOdbcConnection;
class TOdbcStatement;

enum class TInsertForm { ifParameterArrays, ifMultiRow, ifColumnArrays };

// The form for the DBMS name the driver reports.
TInsertForm InsertFormOf(const std::string& dbmsName);

class TBulkInsert {
  public:
    // Markers of one multi-row statement; old SQLite builds allow no more than 999.
    static constexpr std::size_t MultiRowMarkers = 999;

    // columns are the table's names of the fields, sizes their column sizes (values are cut to
    // them); the rows stay the caller's and must outlive the object.
    TBulkInsert(TOdbcConnection& conn, TInsertForm form, std::string table,
                std::vector<std::string> columns, std::vector<std::size_t> sizes, std::string quote,
                const TRowList& rows);
    ~TBulkInsert();
    TBulkInsert(const TBulkInsert&) = delete;
    TBulkInsert& operator=(const TBulkInsert&) = delete;

    // Prepares the insert of single rows; false when the statement cannot be made.
    bool Prepare();
    // Inserts rows [first, first + count) at once. False when any of them failed.
    bool Insert(std::size_t first, std::size_t count);
    // Inserts the one row with the single-row statement.
    bool InsertOne(std::size_t row);

    const std::string& ErrorMsg() const { return FErrorMsg; }

  private:
    TOdbcStatement* Statement(std::size_t rowsPerStatement);
    bool InsertMultiRow(std::size_t first, std::size_t count);
    bool InsertColumnArrays(std::size_t first, std::size_t count);
    bool Fail(const TOdbcStatement* stmt);

    TOdbcConnection& FConn;
    const TInsertForm FForm;
    const std::string FTable;
    const std::vector<std::string> FColumns;
    const std::vector<std::size_t> FSizes;
    const std::string FQuote;
    const TRowList& FRows;
    TOdbcTextParameters FParams;  // every row's values, cut to the column sizes
    TOdbcTextParameters FArrays;  // column arrays: one literal per column
    std::map<std::size_t, std::unique_ptr<TOdbcStatement>> FStatements;  // by rows per execution
    std::unique_ptr<TOdbcStatement> FColumnArrayStatement;
    std::string FErrorMsg;
};

}  // namespace tallowmere
