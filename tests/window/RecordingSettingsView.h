// A recording stand-in for the settings form: it keeps what the presenters showed, enabled and
// asked, answers questions from queues the test fills, holds posted actions until the test runs
// them, and collects the log lines the window's logger hands over.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logging/ILogWindow.h"
#include "window/ISettingsView.h"

namespace tallowmere::test {

class TRecordingSettingsView : public ISettingsView, public ILogWindow {
  public:
    struct TAsked {
        std::string Kind;  // "alert", "confirm", "critical", "folder"
        std::string Message;
        std::string Caption;
    };

    std::vector<TSource*> Sources;
    int SortCol = -1;
    std::optional<TSourceFields> Fields;
    int NewSourceFocused = 0;
    std::optional<TDestinationType> Destination;
    std::optional<TFlatFileType> Format;
    std::optional<bool> Compressed;
    std::optional<bool> Enriched;
    std::optional<TFileRules> FileRules;
    std::string Folder;
    std::string Connection;
    std::optional<bool> ConnectionTestEnabled;
    std::optional<bool> SaveEnabled;
    std::string ServiceStatus;
    TServiceButtons Buttons;
    std::string StandaloneCaption;
    std::optional<bool> Following;
    int LogFocused = 0;
    std::vector<TAsked> Asked;
    std::deque<bool> ConfirmAnswers;  // "No" when empty
    std::string FolderAnswer;         // empty: the choice is cancelled

    void ShowSources(const std::vector<TSource*>& S, int Column) override {
        Sources = S;
        SortCol = Column;
    }
    void ShowSourceFields(const TSourceFields& F) override { Fields = F; }
    void FocusNewSource() override { ++NewSourceFocused; }
    void ShowDestination(TDestinationType Type) override { Destination = Type; }
    void ShowFileFormat(TFlatFileType Type) override { Format = Type; }
    void ShowCompression(bool Value) override { Compressed = Value; }
    void ShowEnrichedColumns(bool Value) override { Enriched = Value; }
    void ShowFileRules(const TFileRules& Value) override { FileRules = Value; }
    void ShowFolder(const std::string& Text) override { Folder = Text; }
    void ShowConnectionString(const std::string& Text) override { Connection = Text; }
    void EnableConnectionTest(bool Enabled) override { ConnectionTestEnabled = Enabled; }
    void EnableSave(bool Enabled) override { SaveEnabled = Enabled; }
    void ShowServiceStatus(const std::string& Text) override { ServiceStatus = Text; }
    void ShowServiceButtons(const TServiceButtons& B) override { Buttons = B; }
    void ShowStandaloneCaption(const std::string& Caption) override { StandaloneCaption = Caption; }
    void FollowService(bool On) override { Following = On; }
    void FocusLog() override { ++LogFocused; }
    void Alert(const std::string& Message, const std::string& Caption) override {
        Asked.push_back({"alert", Message, Caption});
    }
    bool Confirm(const std::string& Question, const std::string& Caption, const std::string& Yes,
                 const std::string& No) override {
        Asked.push_back({"confirm", Question + " (" + Yes + "/" + No + ")", Caption});
        if (ConfirmAnswers.empty()) return false;
        const bool answer = ConfirmAnswers.front();
        ConfirmAnswers.pop_front();
        return answer;
    }
    void Critical(const std::string& Message) override {
        Asked.push_back({"critical", Message, ""});
    }
    std::string AskFolder(const std::string& Caption, const std::string& Start) override {
        Asked.push_back({"folder", Start, Caption});
        return FolderAnswer;
    }

    void Post(std::function<void()> Action) override {
        std::lock_guard lock(FMutex);
        FPosted.push_back(std::move(Action));
    }
    // Runs what was posted so far, as the window's thread would; the number run.
    int RunPosted() {
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard lock(FMutex);
            posted.swap(FPosted);
        }
        for (auto& action : posted) action();
        return static_cast<int>(posted.size());
    }

    // Waits at most Timeout for something to be posted; the number posted so far.
    int WaitForPosted(std::chrono::milliseconds Timeout) {
        const auto until = std::chrono::steady_clock::now() + Timeout;
        for (;;) {
            {
                std::lock_guard lock(FMutex);
                if (!FPosted.empty() || std::chrono::steady_clock::now() >= until)
                    return static_cast<int>(FPosted.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void PostLogText(const std::string& Text) override {
        std::lock_guard lock(FMutex);
        FLog.push_back(Text);
    }
    std::vector<std::string> LogLines() {
        std::lock_guard lock(FMutex);
        return FLog;
    }
    // Whether a log line containing Part arrives within Timeout.
    bool WaitForLog(const std::string& Part, std::chrono::milliseconds Timeout) {
        const auto until = std::chrono::steady_clock::now() + Timeout;
        do {
            for (const std::string& line : LogLines())
                if (line.find(Part) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

  private:
    std::mutex FMutex;
    std::vector<std::function<void()>> FPosted;
    std::vector<std::string> FLog;
};

}  // namespace tallowmere::test
