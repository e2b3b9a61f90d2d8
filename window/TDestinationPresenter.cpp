#include "window/TDestinationPresenter.h"

#include "config/Masking.h"
#include "output/Destinations.h"

namespace tallowmere {

TDestinationPresenter::TDestinationPresenter(ISettingsView& View, TNFAppConfiguration& Config,
                                             TLogger& Logger)
    : FView(View), FConfig(Config), FConnectionTest(Logger) {}

void TDestinationPresenter::Show() {
    FView.ShowFolder(FConfig.OutputFolder());
    FView.ShowConnectionString(MaskConnectionString(FConfig.ConnectionString()));
    // Both values are read before either choice is shown, so that neither overrides the other.
    const TFlatFileType format = FConfig.FlatFileType() == fftFixed ? fftFixed : fftCSV;
    // A number that no destination takes is shown as files.
    const TDestination* destination = StandardDestinations().Find(FConfig);
    const TDestinationType type = destination != nullptr ? destination->Type : dtFlatFile;
    FView.ShowFileFormat(format);
    FView.ShowCompression(FConfig.Compressed());
    FView.ShowEnrichedColumns(FConfig.EnrichedColumns());
    FView.ShowFileRules(FConfig.FileRules());
    FView.ShowDestination(type);
}

void TDestinationPresenter::FolderBoxClicked() {
    FView.ShowDestination(dtFlatFile);
    FConfig.SetDestinationType(dtFlatFile);
    ConfigChanged();
}

void TDestinationPresenter::ConnectionBoxClicked() {
    FView.ShowDestination(dtDatabase);
    FConfig.SetDestinationType(dtDatabase);
    ConfigChanged();
}

void TDestinationPresenter::DestinationChosen(TDestinationType Type) {
    FConfig.SetDestinationType(Type);
    ConfigChanged();
}

void TDestinationPresenter::FileFormatChosen(TFlatFileType Type) {
    FolderBoxClicked();
    FConfig.SetFlatFileType(Type);
    ConfigChanged();
}

void TDestinationPresenter::CompressionChosen(bool Compressed) {
    FolderBoxClicked();
    FConfig.SetCompressed(Compressed);
    ConfigChanged();
}

void TDestinationPresenter::EnrichedColumnsChosen(bool Enriched) {
    FConfig.SetEnrichedColumns(Enriched);
    ConfigChanged();
}

void TDestinationPresenter::FileRulesChosen(const TFileRules& Rules) {
    FolderBoxClicked();
    FConfig.SetFileRules(Rules);
    ConfigChanged();
}

void TDestinationPresenter::Browse(const std::string& Current) {
    FolderBoxClicked();
    const std::string folder =
        FView.AskFolder("Select a folder where files will be sent from", Current);
    if (folder.empty()) return;
    FView.ShowFolder(folder);
    FConfig.SetOutputFolder(folder);
    ConfigChanged();
}

void TDestinationPresenter::FolderLeft(const std::string& Text) {
    FConfig.SetOutputFolder(Text);
    FView.EnableSave(FConfig.Modified());
}

void TDestinationPresenter::ConnectionLeft(const std::string& Text) {
    const TUnmaskedConnectionString result =
        UnmaskConnectionString(Text, FConfig.ConnectionString());
    FConfig.SetConnectionString(result.Held);
    FView.ShowConnectionString(result.Display);
    ConfigChanged();
}

void TDestinationPresenter::TestConnection() {
    FView.EnableConnectionTest(false);
    const bool started = FConnectionTest.Start(FConfig.ConnectionString(), [this] {
        FView.Post([this] { FView.EnableConnectionTest(true); });
    });
    if (!started) FView.EnableConnectionTest(!FConnectionTest.Running());
}

void TDestinationPresenter::ConfigChanged() {
    if (FConfig.Modified()) FView.EnableSave(true);
}

}  // namespace tallowmere
