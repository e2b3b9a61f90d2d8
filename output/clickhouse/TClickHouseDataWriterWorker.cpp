/*
 * Collects batches of rows into insert bodies and posts them to ClickHouse over HTTP from several
 * sender threads. Connect comes first, since it fixes the layout and the body format; InsertBatch
 * then converts each batch into the open body, sharing large ones with converter threads. A full
 * or old enough body moves to a queue through SendOpen, and a sender tries it until a server takes
 * it or the worker stops, making missing tables on the way. FServerLock guards the table name and
 * the servers' state, FSendLock the queue and FConvertLock the converters' rounds. FHeldRows
 * counts the rows taken over but not yet answered for, and EndOwnWork returns what is left of it.
 */
#include "output/clickhouse/TClickHouseDataWriterWorker.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "output/clickhouse/ClickHouseStatements.h"
#include "output/clickhouse/GzipBody.h"
#include "output/odbc/DatabaseStatements.h"

namespace tallowmere {

namespace {

// ClickHouse's code for a table that does not exist.
bool IsUnknownTable(const std::string& errorMsg) {
    // The comma belongs to the match: without it, code 600 would pass for 60.
    return errorMsg.find("Code: 60,") != std::string::npos;
}

// The "_yyyymmddhhnnss" that TableNameFor ends with.
constexpr std::size_t TimeSuffixLength = 15;

// Makes the key under which a failure counts as already logged. Messages that differ only in their
// numbers get the same key: "after 12 ms" and "after 15 ms" both become "after  ms". The cast is
// needed because isdigit is undefined for negative char values.
std::string WithoutDigits(const std::string& text) {
    std::string key;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) key.push_back(c);
    return key;
}

}  // namespace

TClickHouseDataWriterWorker::TClickHouseDataWriterWorker(const std::string& AConnectionString,
                                                         std::string ANamePrefix,
                                                         std::string ASource, int ATemplateId,
                                                         int ASenderId, THeaderList AHeaders,
                                                         TLogger* ALogger, std::string AStreamName)
    : TTableDataWriterWorker(std::move(ANamePrefix), std::move(ASource), ATemplateId, ASenderId,
                             std::move(AHeaders), ALogger, std::move(AStreamName)),
      FColumns(ColumnNames(FHeaders)) {
    // On a settings error the worker is built without servers, and Connect later reports the error
    // and returns false.
    if (!ParseClickHouseSettings(AConnectionString, FSettings, FSettingsError)) return;
    for (const TClickHouseEndpoint& endpoint : FSettings.Servers) {
        auto server = std::make_unique<TServer>();
        server->Endpoint = endpoint;
        FServers.push_back(std::move(server));
        auto http = std::make_unique<TClickHouseHttp>(endpoint, ConnectionTimeout, CommandTimeout);
        // A stop ends a request in flight instead of waiting up to its time-out.
        http->SetCancel([this] { return ShouldGiveUp(); });
        // The two lists run in step: FVersionClients[i] talks to FServers[i], which Connect relies
        // on.
        FVersionClients.push_back(std::move(http));
    }
}

TClickHouseDataWriterWorker::~TClickHouseDataWriterWorker() {
    // The threads use the HTTP clients and the servers' state; they must have ended before
    // those go. A worker driven without its thread has senders all the same.
    Stop();
    // Both stops may already have run in EndOwnWork. They swap their thread lists out, so a second
    // call finds nothing to join.
    StopConverters();
    StopSenders();
}

// Returns a copy made under the lock, because a sender may change FTable through TakeNextName at
// the same time.
std::string TClickHouseDataWriterWorker::CurrentTable() const {
    std::lock_guard guard(FServerLock);
    return FTable;
}

// Logs a failure unless one with the same key is in logged, so a server that stays away does not
// fill the log with each retry. FServerLock guards the lists passed in and is taken here, so the
// caller must not hold it. The logging itself happens after the lock is released.
void TClickHouseDataWriterWorker::ReportFailure(std::vector<std::string>& logged,
                                                const std::string& text) {
    {
        std::lock_guard guard(FServerLock);
        std::string key = WithoutDigits(text);
        if (std::find(logged.begin(), logged.end(), key) != logged.end()) return;
        logged.push_back(std::move(key));
    }
    LogError(text);
}

// An accepted insert empties the lists, so the next failure is logged again even if it reads the
// same. The recovery line appears only when this server had a failure logged.
void TClickHouseDataWriterWorker::ReportRecovery(TServer& server) {
    {
        std::lock_guard guard(FServerLock);
        FFailuresLogged.clear();
        if (server.FailuresLogged.empty()) return;
        server.FailuresLogged.clear();
    }
    LogInfo("ClickHouse server " + server.Endpoint.HostPort() + " takes rows again");
}

bool TClickHouseDataWriterWorker::Report(TClickHouseHttp& http, TServer& server,
                                         TClickHouseHttp::TResult result) {
    if (result == TClickHouseHttp::TResult::Ok) return true;
    // A request ended by a stop is no fault of the server: it still gives false, but nothing is
    // logged.
    if (!http.Cancelled()) ReportFailure(server.FailuresLogged, http.ErrorMsg());
    return false;
}

// With a cluster the plain name belongs to the Distributed table that queries use, and rows go to
// the local table with the suffix. Without one, both are the same table.
std::string TClickHouseDataWriterWorker::InsertTable(const std::string& table) const {
    return FSettings.Cluster.empty() ? table : table + LocalTableSuffix;
}

TClickHouseDataWriterWorker::TTableCheck TClickHouseDataWriterWorker::CheckTable(
    TClickHouseHttp& http, TServer& server, const std::string& table) {
    const auto result = http.Post(ClickHouseDescribeStatement(FSettings.Database, table), {});
    // A missing table is an expected answer at first use, so it is told apart before Report would
    // log it as a failure.
    if (result == TClickHouseHttp::TResult::Refused && IsUnknownTable(http.ErrorMsg()))
        return TTableCheck::Missing;
    if (!Report(http, server, result)) return TTableCheck::Failed;
    const std::vector<TClickHouseColumn> columns = ParseClickHouseDescribe(http.Response());
    // Column names in a table are unique, so an equal count together with each wanted column being
    // found rules out extra columns. The order of the columns is not compared.
    if (columns.size() != FLayout.Columns.size()) return TTableCheck::Mismatch;
    // ClickHouse names are case-sensitive: each column must be there, of its type.
    for (const TClickHouseTableColumn& wanted : FLayout.Columns) {
        bool found = false;
        // Types are compared as text, so the layout must spell them just as the server prints them
        // in DESCRIBE.
        for (const TClickHouseColumn& column : columns)
            if (column.Name == wanted.Name) found = column.Type == wanted.Type;
        if (!found) return TTableCheck::Mismatch;
    }
    return TTableCheck::Fits;
}

// Here table is the stream's table name and name the table to create. They are equal for the
// Distributed table, which must point at InsertTable(table); for a local table, name already has
// any suffix.
bool TClickHouseDataWriterWorker::CreateTable(TClickHouseHttp& http, TServer& server,
                                              const std::string& table, const std::string& name,
                                              bool distributed) {
    const std::string create =
        distributed ? ClickHouseCreateDistributedStatement(FSettings.Database, name, FLayout,
                                                           FSettings.Cluster, InsertTable(table))
                    : ClickHouseCreateStatement(FSettings.Database, name, FLayout);
    if (!Report(http, server, http.Post(create, {}))) return false;
    LogInfo("Created table \"" + name + "\" on ClickHouse server " + server.Endpoint.HostPort());
    return true;
}

// Brings one server to the point where it can take rows for table. InsertOn calls it with
// server.Prepare held. Refused means only that an existing table has the wrong columns, which
// makes InsertOn move to the next name; other failures come back as Unreachable, so the server
// rests and another is tried.
TClickHouseHttp::TResult TClickHouseDataWriterWorker::PrepareOn(TClickHouseHttp& http,
                                                                TServer& server,
                                                                const std::string& table) {
    using TResult = TClickHouseHttp::TResult;
    // Every server that holds a shard also answers queries over all of them.
    const std::string local = InsertTable(table);
    // The local table comes first because the Distributed one refers to it.
    std::vector<std::pair<std::string, bool>> tables{{local, false}};
    if (!FSettings.Cluster.empty()) tables.emplace_back(table, true);
    for (const auto& [name, distributed] : tables) {
        switch (CheckTable(http, server, name)) {
            case TTableCheck::Fits:
                continue;
            case TTableCheck::Failed:
                return TResult::Unreachable;
            case TTableCheck::Mismatch:
                LogError("Table \"" + name +
                         "\" exists and does not match to the correct template");
                return TResult::Refused;
            case TTableCheck::Missing:
                if (Stopping() || !CreateTable(http, server, table, name, distributed))
                    return TResult::Unreachable;
                continue;
        }
    }
    if (!PrepareRollupOn(http, server, table)) return TResult::Unreachable;
    std::lock_guard guard(FServerLock);
    // Set last, once the tables and the rollup are there. After a failure half way the next try
    // starts over and finds the finished tables in place.
    server.ReadyTable = table;
    return TResult::Ok;
}

bool TClickHouseDataWriterWorker::PrepareRollupOn(TClickHouseHttp& http, TServer& server,
                                                  const std::string& table) {
    // A stream for which ClickHouseRollupFor gave no columns has no rollup, even when the setting
    // asks for one.
    if (!FSettings.Rollup || FRollup.Columns.empty()) return true;
    const std::string local = InsertTable(table) + RollupSuffix;
    const std::string db = FSettings.Database;
    // The table must exist before the view that writes to it, and || keeps that order by stopping
    // at the first failure. Both statements say IF NOT EXISTS, so repeating them is harmless.
    if (!Report(http, server, http.Post(ClickHouseCreateRollupStatement(db, local, FRollup), {})) ||
        !Report(http, server,
                http.Post(ClickHouseCreateRollupViewStatement(db, local + "_mv", local,
                                                              InsertTable(table), FRollup),
                          {})))
        return false;
    if (FSettings.Cluster.empty()) return true;
    TClickHouseLayout sums;
    // Taken by copy, because the definitions in FRollup are still needed to create the view on
    // other servers.
    for (TClickHouseTableColumn column : FRollup.Columns) {
        column.Defined.clear();
        sums.Columns.push_back(std::move(column));
    }
    return Report(http, server,
                  http.Post(ClickHouseCreateDistributedStatement(db, table + RollupSuffix, sums,
                                                                 FSettings.Cluster, local),
                            {}));
}

void TClickHouseDataWriterWorker::TakeNextName(const std::string& misfit) {
    // Only the first sender that found the misfit moves the stream on to the next name.
    std::lock_guard guard(FServerLock);
    // When two senders find table x unfit, the first sets FTable to x_2; the second then sees a
    // name other than x and leaves it, so x_2 is not skipped.
    if (FTable != misfit) return;
    FTable = StreamTableName(++FNameIndex);
}

// Each sender has its own client per server, made at first use, so the response and error text of
// a request are read by the thread that sent it. The Clients list must already have one slot per
// server, which StartSenderIfNeeded sees to.
TClickHouseHttp& TClickHouseDataWriterWorker::ClientFor(TSender& sender, std::size_t server) {
    std::unique_ptr<TClickHouseHttp>& client = sender.Clients[server];
    if (!client) {
        client = std::make_unique<TClickHouseHttp>(FServers[server]->Endpoint, ConnectionTimeout,
                                                   CommandTimeout);
        // A stop ends a request in flight instead of waiting up to its time-out; the insert is
        // then counted as not written.
        client->SetCancel([this] { return Stopping(); });
    }
    return *client;
}

// Prepares the server if needed and posts the body once. With renamed set, the table name did not
// fit and the body was not sent; SendBody's caller then tries again under the new name.
TClickHouseHttp::TResult TClickHouseDataWriterWorker::InsertOn(TSender& sender, std::size_t index,
                                                               const std::string& table,
                                                               const TBody& body, bool& renamed) {
    using TResult = TClickHouseHttp::TResult;
    TServer& server = *FServers[index];
    TClickHouseHttp& http = ClientFor(sender, index);
    bool ready = false;
    {
        std::lock_guard guard(FServerLock);
        ready = server.ReadyTable == table;
    }
    if (!ready) {
        // Prepare lets one sender at a time make tables on this server, while FServerLock stays
        // free during the requests. Senders that waited here look at ReadyTable again, since the
        // one before them may have done the work.
        std::lock_guard prepare(server.Prepare);
        {
            std::lock_guard guard(FServerLock);
            ready = server.ReadyTable == table;
        }
        if (!ready) {
            const TResult prepared = PrepareOn(http, server, table);
            if (prepared == TResult::Refused) {
                TakeNextName(table);
                renamed = true;
            }
            if (prepared != TResult::Ok) return prepared;
        }
    }
    const TLineBuffer& sent = body.IsPacked ? body.Packed : body.Data;
    // The statement's format must match the bytes in the body. Both follow FNative, which Connect
    // sets before the first body is filled.
    const auto result = http.Post(
        ClickHouseInsertStatement(FSettings.Database, InsertTable(table), FLayout, FNative),
        std::string_view(sent.Data(), sent.Size()), body.IsPacked);
    if (result == TResult::Refused && IsUnknownTable(http.ErrorMsg())) {
        // Dropped meanwhile: made again before the next try.
        std::lock_guard guard(FServerLock);
        // Cleared only if it still names this table, so that another sender's newer preparation is
        // not undone.
        if (server.ReadyTable == table) server.ReadyTable.clear();
    }
    Report(http, server, result);
    return result;
}

void TClickHouseDataWriterWorker::DropOldPartitions(TSender& sender, const std::string& table) {
    // Days are counted in UTC. With RetentionDays 7 on the 20th, the first day kept is the 13th,
    // and the 12th and earlier are dropped.
    const auto firstKept = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) -
                           std::chrono::days(FSettings.RetentionDays);
    const std::chrono::year_month_day day{firstKept};
    char text[16];
    // Zero-padded to eight digits, because the statement compares partition ids as text.
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t index = 0; index < FServers.size(); ++index) {
        TServer& server = *FServers[index];
        {
            std::lock_guard guard(FServerLock);
            // Servers not prepared for this table, or resting after a failure, are left for a
            // later round, so a dead server does not hold up this sender. In a cluster each server
            // drops from its own local tables.
            if (server.ReadyTable != table || server.DownUntil > now) continue;
        }
        TClickHouseHttp& http = ClientFor(sender, index);
        if (!DropOldPartitionsOf(http, server, InsertTable(table), text)) continue;
        // The rollup table is partitioned by day as well, so the same limit holds for it.
        if (FSettings.Rollup && !FRollup.Columns.empty())
            DropOldPartitionsOf(http, server, InsertTable(table) + RollupSuffix, text);
    }
}

bool TClickHouseDataWriterWorker::DropOldPartitionsOf(TClickHouseHttp& http, TServer& server,
                                                      const std::string& table,
                                                      const std::string& firstKept) {
    if (!Report(
            http, server,
            http.Post(ClickHouseOldPartitionsStatement(FSettings.Database, table, firstKept), {})))
        return false;
    std::vector<std::string> partitions;
    // The answer has one column, so the DESCRIBE parser leaves each partition id in Name. The ids
    // are copied out before the drops, which go through the same client.
    for (const TClickHouseColumn& line : ParseClickHouseDescribe(http.Response()))
        partitions.push_back(line.Name);
    for (const std::string& partition : partitions) {
        if (!Report(
                http, server,
                http.Post(ClickHouseDropPartitionStatement(FSettings.Database, table, partition),
                          {})))
            return false;
        LogInfo("Dropped the partition " + partition + " of table \"" + table +
                "\" on ClickHouse server " + http.Endpoint().HostPort() + ", older than " +
                std::to_string(FSettings.RetentionDays) + " days");
    }
    return true;
}

// Makes one attempt to place a body. Taken means a server accepted it, Renamed asks for another
// call at once, and NotTaken asks for a pause first.
TClickHouseDataWriterWorker::TSent TClickHouseDataWriterWorker::SendBody(TSender& sender,
                                                                         TBody& body) {
    using TResult = TClickHouseHttp::TResult;
    const std::size_t count = FServers.size();
    const bool cluster = !FSettings.Cluster.empty();
    // Compressed once, on the sender's thread, and sent so however often it is tried. A body
    // zlib cannot compress goes as it is.
    if (FSettings.Gzip && !body.IsPacked) {
        body.IsPacked = GzipBody(std::string_view(body.Data.Data(), body.Data.Size()), body.Packed);
    }
    std::size_t first = 0;
    std::string table;
    {
        std::lock_guard guard(FServerLock);
        table = FTable;
        // With three servers and FCurrent 2, this insert starts at server 2 and the next one at 0.
        // Without a cluster FCurrent moves only when another server has taken an insert.
        first = FCurrent;
        // A cluster's shards take turns: inserts sent at the same time go to different shards.
        if (cluster) FCurrent = (FCurrent + 1) % count;
    }
    const auto now = std::chrono::steady_clock::now();
    // Servers that were passed over as down are tried only when no other one answers.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t tried = 0; tried < count; ++tried) {
            if (Stopping()) return TSent::NotTaken;
            const std::size_t index = (first + tried) % count;
            TServer& server = *FServers[index];
            {
                std::lock_guard guard(FServerLock);
                // Round 0 takes the servers that are not resting and round 1 those that are. As
                // now stays fixed, a server that fails in round 0 has its DownUntil past it and
                // gets one more try in round 1.
                if ((round == 0) != (server.DownUntil <= now)) continue;
            }
            bool renamed = false;
            const TResult result = InsertOn(sender, index, table, body, renamed);
            if (renamed) return TSent::Renamed;
            if (Stopping()) return TSent::NotTaken;
            if (result == TResult::Unreachable) {
                std::lock_guard guard(FServerLock);
                // The rest is counted from the end of the failed request, which may have lasted up
                // to its time-out, not from now.
                server.DownUntil = std::chrono::steady_clock::now() + DownTime;
                continue;
            }
            // The server answered, so it is not marked as down, and no other server is asked; the
            // body waits for the next attempt.
            if (result == TResult::Refused) return TSent::NotTaken;
            bool retention = false;
            {
                std::lock_guard guard(FServerLock);
                server.DownUntil = {};
                // One server keeps the inserts while it answers.
                if (!cluster) FCurrent = index;
                if (FSettings.RetentionDays > 0 && now >= FNextRetention) {
                    // Moved on under the lock before the work begins, so of several senders
                    // finishing together only one drops partitions.
                    FNextRetention = now + RetentionInterval;
                    retention = true;
                }
            }
            ReportRecovery(server);
            // The rows are already in, so the outcome of the clean-up does not change the result.
            if (retention) DropOldPartitions(sender, table);
            return TSent::Taken;
        }
    }
    return TSent::NotTaken;
}

// A sender's whole life: take a body from the queue, try it until it is taken or the worker stops,
// then hand the emptied body back. FSendLock is held around the queue and the counters but never
// during a request.
void TClickHouseDataWriterWorker::RunSender(TSender& sender) {
    std::unique_lock lock(FSendLock);
    while (!FSendersStop) {
        if (FReady.empty()) {
            // Counted under FSendLock, where StartSenderIfNeeded compares it with the queue to
            // decide whether a new thread is needed.
            ++FIdleSenders;
            FSendWake.wait(lock, [this] { return FSendersStop || !FReady.empty(); });
            --FIdleSenders;
            continue;
        }
        std::unique_ptr<TBody> body = std::move(FReady.front());
        FReady.pop_front();
        // A body that has left the queue still counts towards MaxInFlight in SendOpen until it is
        // taken or put back.
        ++FSending;
        lock.unlock();
        TSent sent = TSent::NotTaken;
        while (!Stopping()) {
            sent = SendBody(sender, *body);
            if (sent == TSent::Taken) break;
            // The body is fine and only the table name changed, so the next attempt follows
            // without a pause.
            if (sent == TSent::Renamed) continue;
            // Nobody took it: the same insert again after a pause (a wait of its own, so that it
            // never takes the wake-up meant for an idle sender).
            std::unique_lock pause(FSendLock);
            FPauseWake.wait_for(pause, RetryPause, [this] { return Stopping(); });
        }
        lock.lock();
        --FSending;
        if (sent == TSent::Taken) {
            const std::size_t rows = body->Rows;
            body->Data.Clear();
            body->Packed.Clear();
            body->IsPacked = false;
            body->Rows = 0;
            // Up to two emptied bodies are kept, so that InsertBatch can reuse them with their
            // buffers; further ones are freed by the reset below.
            if (FSpareBodies.size() < 2) FSpareBodies.push_back(std::move(body));
            body.reset();
            // Wakes an InsertBatch that waits in SendOpen for a place in the queue.
            FRoomMade.notify_all();
            lock.unlock();
            // Written first: a total read meanwhile finds the rows on their way or written.
            CountWrittenBatch(rows);
            FHeldRows -= rows;
            WakeThread();
            lock.lock();
        } else {
            // Stopping: it stays held, and is counted as not written at the stop.
            FReady.push_front(std::move(body));
        }
    }
}

// Must be called with FSendLock held. With two bodies ready and one idle sender, one more thread
// is started; with two idle senders, none is.
void TClickHouseDataWriterWorker::StartSenderIfNeeded() {
    // One sender for each insert waiting, as far as the idle ones do not cover them.
    if (FReady.size() <= FIdleSenders || FSenders.size() >= MaxInFlight || FSendersStop) return;
    auto sender = std::make_unique<TSender>();
    sender->Clients.resize(FServers.size());
    // The reference stays valid while FSenders grows, since the list holds pointers. The new
    // thread first waits for FSendLock, which SendOpen still holds.
    TSender& started = *sender;
    FSenders.push_back(std::move(sender));
    started.Thread = std::thread([this, &started] {
        pthread_setname_np(pthread_self(), "tm-ch-insert");
        RunSender(started);
    });
}

// Hands the open body to the senders; true also when there was nothing to send. With wait false a
// full queue gives false at once and the body stays open, so no row is lost. After a successful
// hand-over FOpen is null.
bool TClickHouseDataWriterWorker::SendOpen(bool wait) {
    if (!FOpen || FOpen->Rows == 0) return true;
    std::unique_lock lock(FSendLock);
    while (FReady.size() + FSending >= MaxInFlight) {
        if (!wait || ShouldGiveUp()) return false;
        // The wait is timed so that ShouldGiveUp is asked again even when no sender reports room.
        FRoomMade.wait_for(lock, RetryPause);
    }
    FReady.push_back(std::move(FOpen));
    StartSenderIfNeeded();
    FSendWake.notify_one();
    return true;
}

void TClickHouseDataWriterWorker::Pass(bool closing) {
    // Sends a body that has been open for InsertAge, so the rows of a slow stream do not wait for
    // FInsertRows, and any body with rows when closing. If the queue is full, the body waits for a
    // later pass.
    if (FOpen && FOpen->Rows > 0 &&
        (closing || std::chrono::steady_clock::now() - FOpenSince >= InsertAge))
        SendOpen(false);
}

void TClickHouseDataWriterWorker::StopSenders() {
    std::vector<std::unique_ptr<TSender>> senders;
    {
        std::lock_guard lock(FSendLock);
        // Set under the lock, so a sender that has just checked its condition cannot miss the
        // wake-up.
        FSendersStop = true;
        FSendWake.notify_all();
        FPauseWake.notify_all();
        // Swapped out so that the joins run without FSendLock, which the senders need to finish. A
        // sender busy with a body ends only when it is taken or Stopping() is true, so the joins
        // can last until then.
        senders.swap(FSenders);
    }
    for (auto& sender : senders)
        if (sender->Thread.joinable()) sender->Thread.join();
}

std::uint64_t TClickHouseDataWriterWorker::EndOwnWork() {
    StopConverters();
    StopSenders();
    // Read after the joins, when no sender can change it any more. It covers rows still open,
    // queued or put back; the reset to 0 keeps a second call from reporting them again.
    return FHeldRows.exchange(0);
}

// Converts the rows from first up to, not including, last. It changes only the block and the
// buffer it is given and just reads the batch and the layout, so several threads can run it side
// by side. False means that some value was not of its field's form.
bool TClickHouseDataWriterWorker::Convert(std::size_t first, std::size_t last,
                                          TClickHouseNativeBlock& block, TLineBuffer& out,
                                          std::uint32_t received) const {
    const TRowList& rows = *FWriteBuffer;
    bool whole = true;
    if (FNative) {
        // A block per part; the blocks of one insert follow each other in its body.
        block.Start(FLayout);
        // The append stands to the left of &&, here and below, so that a malformed row does not
        // keep the rows after it from being written.
        for (std::size_t i = first; i < last; ++i)
            whole = block.AppendRow(rows[i], FLayout, received) && whole;
        block.AppendTo(out, FLayout);
    } else {
        for (std::size_t i = first; i < last; ++i)
            whole = AppendRowBinary(out, rows[i], FLayout, received) && whole;
    }
    return whole;
}

bool TClickHouseDataWriterWorker::ConvertBatch(std::uint32_t received) {
    const std::size_t rows = FWriteBuffer->size();
    // If Converters were 3 and RowsPerPart 1000, 2500 rows would give min(4, 2) = 2 parts. Fewer
    // than RowsPerPart rows give 0, and this thread does them alone.
    std::size_t parts = std::min(1 + Converters, rows / RowsPerPart);
    {
        std::lock_guard lock(FConvertLock);
        if (FConvertStop) parts = 1;  // after the end of the thread's work: no new threads
    }
    if (parts <= 1) return Convert(0, rows, FBlock, FOpen->Data, received);
    // Reading the rows' text back into numbers is most of the writer's work: the parts of a
    // large batch are done side by side, and their blocks follow each other in order.
    const std::size_t part = (rows + parts - 1) / parts;
    {
        std::lock_guard lock(FConvertLock);
        // Converters are started when first needed and then wait for later batches. They cannot
        // look at their range before this block ends, since they need FConvertLock first.
        while (FConverters.size() < parts - 1) {
            auto converter = std::make_unique<TConverter>();
            TConverter& started = *converter;
            FConverters.push_back(std::move(converter));
            started.Thread = std::thread([this, &started] {
                pthread_setname_np(pthread_self(), "tm-ch-convert");
                RunConverter(started);
            });
        }
        FConvertPending = 0;
        for (std::size_t i = 0; i < FConverters.size(); ++i) {
            TConverter& converter = *FConverters[i];
            // Part 0 is this thread's, so converter i gets part i + 1. Converters left from a
            // larger batch are clamped to an empty range and are not counted as pending.
            converter.First = std::min(rows, part * (i + 1));
            converter.Last = std::min(rows, part * (i + 2));
            if (converter.First < converter.Last) ++FConvertPending;
        }
        FConvertReceived = received;
        // The new round number is what tells a converter that there is work, as opposed to a
        // spurious wake-up.
        ++FConvertRound;
    }
    FConvertWake.notify_all();
    bool whole = true;
    std::exception_ptr failure;
    try {
        // The first part goes straight into the open body; the others must be appended after it to
        // keep the rows in order.
        whole = Convert(0, part, FBlock, FOpen->Data, received);
    } catch (...) {
        // Kept instead of thrown on at once: the converters are still reading the batch, so this
        // thread has to wait for them before it may leave.
        failure = std::current_exception();
    }
    std::unique_lock lock(FConvertLock);
    FConvertDone.wait(lock, [this] { return FConvertPending == 0; });
    for (const auto& converter : FConverters) {
        // A converter without rows in this round still has the results of an earlier one, which
        // must not be used.
        if (converter->First >= converter->Last) continue;
        if (converter->Failure && !failure) failure = converter->Failure;
        converter->Failure = nullptr;
        whole = converter->Whole && whole;
        // After a failure the loop goes on only to clear the remaining Failure fields, so that
        // they do not show up in the next batch.
        if (failure) continue;
        const TLineBuffer& out = converter->Out;
        if (out.Size() == 0) continue;
        std::memcpy(FOpen->Data.Reserve(out.Size()), out.Data(), out.Size());
        FOpen->Data.Commit(out.Size());
    }
    if (failure) std::rethrow_exception(failure);
    return whole;
}

// Waits for rounds and converts its own range into its own buffer; ConvertBatch joins the buffers.
// Each round with a non-empty range must end in one decrement of FConvertPending, even after an
// exception, or ConvertBatch would wait forever.
void TClickHouseDataWriterWorker::RunConverter(TConverter& converter) {
    std::uint64_t seen = 0;
    std::unique_lock lock(FConvertLock);
    for (;;) {
        FConvertWake.wait(lock, [&] { return FConvertStop || FConvertRound != seen; });
        if (FConvertStop) return;
        seen = FConvertRound;
        // An empty range was not counted in FConvertPending, so it must not be subtracted either.
        if (converter.First >= converter.Last) continue;
        const std::size_t first = converter.First, last = converter.Last;
        const std::uint32_t received = FConvertReceived;
        lock.unlock();
        converter.Out.Clear();
        try {
            converter.Whole = Convert(first, last, converter.Block, converter.Out, received);
        } catch (...) {
            converter.Failure = std::current_exception();
        }
        lock.lock();
        // Only ConvertBatch waits on FConvertDone, so waking one thread is enough.
        if (--FConvertPending == 0) FConvertDone.notify_one();
    }
}

void TClickHouseDataWriterWorker::StopConverters() {
    std::vector<std::unique_ptr<TConverter>> converters;
    {
        std::lock_guard lock(FConvertLock);
        // The flag stays set, so a batch converted after this point runs in one part and starts no
        // new threads.
        FConvertStop = true;
        converters.swap(FConverters);
    }
    FConvertWake.notify_all();
    for (auto& converter : converters)
        if (converter->Thread.joinable()) converter->Thread.join();
}

// Converts the batch into the open body and takes it over. False means that no room was found for
// the full body; the batch is then untouched in FWriteBuffer and can be offered again.
bool TClickHouseDataWriterWorker::InsertBatch() {
    const std::size_t rows = FWriteBuffer->size();
    // The insert being filled takes the batch whole: when it would grow past its rows, it is
    // sent first.
    if (FOpen && FOpen->Rows > 0 && FOpen->Rows + rows > FInsertRows && !SendOpen(true))
        return false;
    if (!FOpen || FOpen->Rows == 0) {
        if (!FOpen) {
            // The spare bodies are given back by the senders, so they are taken under FSendLock.
            std::lock_guard lock(FSendLock);
            if (!FSpareBodies.empty()) {
                FOpen = std::move(FSpareBodies.back());
                FSpareBodies.pop_back();
            }
        }
        if (!FOpen) FOpen = std::make_unique<TBody>();
        // The age that Pass checks runs from the first batch of a body; later batches do not
        // extend it.
        FOpenSince = std::chrono::steady_clock::now();
    }
    // Taken once per batch, so the parts converted by different threads all carry the same time of
    // receipt.
    const auto received = static_cast<std::uint32_t>(
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    const bool whole = ConvertBatch(received);
    if (!whole && !FMalformedLogged) {
        // Logged once in the worker's life; later malformed values are written as 0 silently.
        FMalformedLogged = true;
        LogError("Values that are not of their field's form were written into table \"" +
                 CurrentTable() + "\" as 0");
    }
    FOpen->Rows += rows;
    // Held until the insert is answered: the rows are counted before the batch goes.
    FHeldRows += rows;
    // Comes after the conversion, which reads the rows from FWriteBuffer.
    TakeOverBatch();
    // The result can be ignored: if the queue is full, the body stays open and the next batch or
    // pass sends it.
    if (FOpen->Rows >= FInsertRows) SendOpen(false);
    return true;
}

bool TClickHouseDataWriterWorker::Connect() {
    if (!FSettingsError.empty() || FServers.empty()) {
        ReportFailure(FFailuresLogged, FSettingsError);
        return false;
    }
    // The layout is fixed by the first success and never read again from a server. Bodies and
    // tables already made depend on it, and other threads read it without a lock.
    if (FLayoutKnown) return true;
    // The column types depend on what the server offers: the first server that answers.
    for (std::size_t index = 0; index < FServers.size(); ++index) {
        if (ShouldGiveUp()) return false;
        TClickHouseHttp& http = *FVersionClients[index];
        // A server that fails is reported, and the next one is asked.
        if (!Report(http, *FServers[index], http.Post("SELECT version()", {}))) continue;
        std::string version = http.Response();
        while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
            version.pop_back();
        // The order matters: the rollup and the choice of Native are both worked out from the
        // finished layout.
        FLayout = ClickHouseLayoutFor(FHeaders, FColumns, ClickHouseFeaturesOf(version));
        FRollup = ClickHouseRollupFor(FHeaders, FLayout);
        FNative = !FRowBinaryAsked && ClickHouseNativeInsertable(FLayout);
        FLayoutKnown = true;
        return true;
    }
    return false;
}

std::string TClickHouseDataWriterWorker::StreamTableName(int index) const {
    std::string name = TableNameFor(dkOther, 0);
    // The time suffix is cut off so that the stream's table name does not depend on when the
    // worker started and an existing table is used again. TableNameFor must return at least
    // TimeSuffixLength characters.
    name.resize(name.size() - TimeSuffixLength);
    // The first name has no number; after a misfit, index 2 gives the same name with _2 added.
    if (index > 1) name.append(1, '_').append(std::to_string(index));
    return FitTableName(name, MaxTableNameLength);
}

std::string TClickHouseDataWriterWorker::NameTable() {
    // Named once; a name is given up only when its table does not fit (TakeNextName).
    std::lock_guard guard(FServerLock);
    // Sets the index to 1 along with the name, so the first misfit leads to index 2.
    if (FTable.empty()) FTable = StreamTableName(FNameIndex = 1);
    return FTable;
}

}  // namespace tallowmere
