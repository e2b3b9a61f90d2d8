// The destination part of the settings window: files in a folder (CSV or fixed width) or a
// database through a connection string that is never shown with its password, the connection
// test, and when Save is enabled.
#pragma once

#include <chrono>
#include <string>

#include "config/NFAppConfiguration.h"
#include "logging/TLogger.h"
#include "window/ISettingsView.h"
#include "window/TConnectionTest.h"

namespace tallowmere {

class TDestinationPresenter {
  public:
    TDestinationPresenter(ISettingsView& View, TNFAppConfiguration& Config, TLogger& Logger);

    // Shows the configuration's destination.
    void Show();
    // A click into the folder box chooses the files, one into the connection box the database.
    void FolderBoxClicked();
    void ConnectionBoxClicked();
    void DestinationChosen(TDestinationType Type);
    void FileFormatChosen(TFlatFileType Type);
    // The zstd box: compressed files, which makes the destination the folder as a format does.
    void CompressionChosen(bool Compressed);
    // The enrichment box: files and ODBC tables get the enrichment columns; either destination.
    void EnrichedColumnsChosen(bool Enriched);
    // The rules of the files (rollover by age, in-progress marking, retention) as edited.
    void FileRulesChosen(const TFileRules& Rules);
    // Asks for a folder, starting at Current.
    void Browse(const std::string& Current);
    void FolderLeft(const std::string& Text);
    // Keeps the held password for a masked one and shows the text in its masked normal form.
    void ConnectionLeft(const std::string& Text);
    void TestConnection();
    bool ConnectionTestRunning() const { return FConnectionTest.Running(); }
    bool WaitForConnectionTest(std::chrono::milliseconds Timeout) {
        return FConnectionTest.WaitIdle(Timeout);
    }

    // Leaving the folder box unchanged disables Save; any later change must enable it again, or
    // an edit could not be saved.
    void ConfigChanged();

  private:
    ISettingsView& FView;
    TNFAppConfiguration& FConfig;
    TConnectionTest FConnectionTest;
};

}  // namespace tallowmere
