// "Test Connection" of the settings window against real engines: an SQLite file and the
// PostgreSQL, MariaDB and ClickHouse servers of the test run, with the right and a wrong password.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <fstream>
#include <memory>

#include "app/AppState.h"
#include "config/Config.h"
#include "tests/reception/ReceptionTestSupport.h"
#include "tests/window/WindowTestSupport.h"
#include "window/TfrmSettings.h"

using namespace tallowmere;
using namespace tallowmere::test;

namespace {

// A value of the file the database server fixture writes; "" outside the test run.
std::string ServerSetting(const std::string& key) {
    const char* file = std::getenv("TM_DB_SERVERS_FILE");
    if (file == nullptr) return "";
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

std::string WithPassword(const std::string& connection, const std::string& password) {
    const std::size_t at = connection.find("Pwd=");
    if (at == std::string::npos) return connection;
    const std::size_t end = connection.find(';', at);
    return connection.substr(0, at) + "Pwd=" + password +
           (end == std::string::npos ? "" : connection.substr(end));
}

}  // namespace

class ConnectionDbTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TWindowTestState> FState;
    std::unique_ptr<TfrmSettings> FWindow;

    // Clicks "Test Connection" with the connection string held and returns the line it logged.
    QString TestLine(const std::string& connection) {
        AppConfiguration->SetConnectionString(connection);
        // The button comes back after the line of the previous attempt has been shown.
        if (!QTest::qWaitFor([&] { return FWindow->btnTestDBConnection->isEnabled(); }, 40000))
            return "button still disabled";
        FWindow->mmLog->clear();
        QTest::mouseClick(FWindow->btnTestDBConnection, Qt::LeftButton);
        const QRegularExpression result(R"(\[(S|E)\] .*)");
        QString line;
        const auto found = [&] {
            for (const QString& l : MemoLines(*FWindow->mmLog))
                if (result.match(l).hasMatch()) line = l;
            return !line.isEmpty();
        };
        if (!QTest::qWaitFor(found, 40000)) return "no line";
        return line;
    }

  private slots:
    void init() {
        FState = std::make_unique<TWindowTestState>();
        FWindow = std::make_unique<TfrmSettings>();
        FWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    }
    void cleanup() {
        FWindow.reset();
        FState.reset();
    }

    void SQLiteReportsItsEngine() {
        const QString line =
            TestLine("Driver=SQLite3;Database=" + FState->Folder().Str() + "/flows.db");
        QVERIFY2(QRegularExpression(R"(^\[\d{14}\] \[S\] Connected to an unknown database engine )"
                                    R"(\(SQLite 3\.[0-9.]+\)$)")
                     .match(line)
                     .hasMatch(),
                 qPrintable(line));
    }

    void PostgreSQLReportsItsEngineAndAWrongPasswordTheDriversError() {
        const std::string connection = ServerSetting("TM_PG_CONNECTION");
        if (connection.empty()) QSKIP("no PostgreSQL server of the test run");
        const QString good = TestLine(connection);
        QVERIFY2(good.contains(QRegularExpression(
                     R"(\[S\] Connected to an unknown database engine \(PostgreSQL \d+\.\d+)")),
                 qPrintable(good));
        const QString bad = TestLine(WithPassword(connection, "wrong-password"));
        QVERIFY2(bad.contains("[E] ") && bad.contains("password authentication failed"),
                 qPrintable(bad));
        QVERIFY(!bad.contains("wrong-password"));
    }

    void ClickHouseIsAskedOverHttp() {
        const std::string connection = ServerSetting("TM_CH_CONNECTION");
        if (connection.empty()) QSKIP("no ClickHouse server of the test run");
        const QString good = TestLine(connection);
        QVERIFY2(good.contains(QRegularExpression(
                     R"(\[S\] Connected to ClickHouse database engine \(\d+\.\d+)")),
                 qPrintable(good));
        const QString bad = TestLine(WithPassword(connection, "wrong-password"));
        QVERIFY2(bad.contains("[E] "), qPrintable(bad));
        QVERIFY(!bad.contains("wrong-password"));
    }

    void MariaDBCountsAsMySql() {
        const std::string connection = ServerSetting("TM_MARIADB_CONNECTION");
        if (connection.empty()) QSKIP("no MariaDB server of the test run");
        const QString line = TestLine(connection);
        QVERIFY2(line.contains("[S] Connected to MySql database engine (MariaDB"),
                 qPrintable(line));
    }
};

QTEST_MAIN(ConnectionDbTest)
#include "TConnectionDbTest.moc"
