// What the settings presenters show, enable and ask through the settings form: the form does it
// with widgets and dialogs, the presenter tests with a recording stand-in.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/ConfigTypes.h"
#include "config/FileRules.h"
#include "config/NewSource.h"
#include "config/Source.h"
#include "window/TServiceButtons.h"

namespace tallowmere {

class ISettingsView {
  public:
    virtual ~ISettingsView() = default;

    // The grid shows Sources in this order, SortCol's header marked.
    virtual void ShowSources(const std::vector<TSource*>& Sources, int SortCol) = 0;
    virtual void ShowSourceFields(const TSourceFields& Fields) = 0;
    virtual void FocusNewSource() = 0;

    virtual void ShowDestination(TDestinationType Type) = 0;
    virtual void ShowFileFormat(TFlatFileType Type) = 0;
    virtual void ShowCompression(bool Compressed) = 0;
    // Whether files and ODBC tables get the enrichment columns (EnrichedColumns).
    virtual void ShowEnrichedColumns(bool Enriched) = 0;
    // When files end by age, whether one being written is marked, and how long they are kept.
    virtual void ShowFileRules(const TFileRules& Rules) = 0;
    virtual void ShowFolder(const std::string& Folder) = 0;
    virtual void ShowConnectionString(const std::string& Text) = 0;
    virtual void EnableConnectionTest(bool Enabled) = 0;
    virtual void EnableSave(bool Enabled) = 0;

    virtual void ShowServiceStatus(const std::string& Text) = 0;
    virtual void ShowServiceButtons(const TServiceButtons& Buttons) = 0;
    virtual void ShowStandaloneCaption(const std::string& Caption) = 0;
    // Whether the service state is asked once a second.
    virtual void FollowService(bool On) = 0;
    virtual void FocusLog() = 0;

    virtual void Alert(const std::string& Message, const std::string& Caption) = 0;
    virtual bool Confirm(const std::string& Question, const std::string& Caption,
                         const std::string& Yes, const std::string& No) = 0;
    // The system's own error box.
    virtual void Critical(const std::string& Message) = 0;
    // The folder chosen, empty when the choice was cancelled.
    virtual std::string AskFolder(const std::string& Caption, const std::string& Start) = 0;

    // Runs Action later on the window's thread; called from any thread.
    virtual void Post(std::function<void()> Action) = 0;
};

}  // namespace tallowmere
