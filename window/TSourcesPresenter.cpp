#include "window/TSourcesPresenter.h"

#include "text/TextRules.h"
#include "window/SourceColumns.h"
#include "window/SourceSort.h"

namespace tallowmere {

namespace {

// A message of the configuration model (a clause) as a sentence of the window.
std::string SentenceCase(const std::string& text) {
    return text.empty() ? text : UpperCaseAscii(text.substr(0, 1)) + text.substr(1);
}

TSourceFields FieldsOf(const TSource& source) {
    return {source.Src(), std::to_string(source.Port()), source.Description(), source.IPProtocol(),
            source.Protocol()};
}

}  // namespace

TSourcesPresenter::TSourcesPresenter(ISettingsView& View, TNFAppConfiguration& Config,
                                     std::function<void()> Changed)
    : FView(View), FConfig(Config), FChanged(std::move(Changed)) {}

void TSourcesPresenter::Add(const TSourceFields& Fields) {
    TNewSource added = NewSource(Fields);
    if (!added.Source) {
        FView.Alert(SentenceCase(added.Message), "Error!");
        return;
    }
    if (FindSameSource(FConfig, *added.Source) >= 0) {
        FView.Alert("This source already exists", "Error!");
        return;
    }
    FConfig.Append(std::move(added.Source));
    FView.FocusNewSource();
    Refresh();
}

TSource* TSourcesPresenter::SourceAt(int Row) const {
    if (Row < 0 || Row >= static_cast<int>(FShown.size())) return nullptr;
    return FShown[static_cast<std::size_t>(Row)];
}

void TSourcesPresenter::RowClicked(int Row, int Column) {
    TSource* source = SourceAt(Row);
    if (source == nullptr) return;
    FView.ShowSourceFields(FieldsOf(*source));
    if (Column == ColEnabled) {
        source->SetEnabled(!source->Enabled());
        Refresh();
    } else if (Column == ColActions) {
        const std::string question = "Delete " + source->Src() + " [" + source->Description() + "]";
        if (FView.Confirm(question, "Warning!", "Yes", "No")) Remove(*source);
    }
}

void TSourcesPresenter::Remove(TSource& Source) {
    for (int i = 0; i < FConfig.Count(); ++i) {
        if (FConfig.GetSource(i) != &Source) continue;
        FRemoved.push_back(FConfig.Remove(i));
        FConfig.SetModified();
        break;
    }
    Refresh();
}

void TSourcesPresenter::HeaderClicked(int Column) {
    FAscending = Column == FSortCol ? !FAscending : true;
    FSortCol = Column;
    Refresh();
}

void TSourcesPresenter::Refresh() {
    FShown = SortPtrs(FConfig, FSortCol, FAscending);
    FView.ShowSources(FShown, FSortCol);
    if (FChanged) FChanged();
}

}  // namespace tallowmere
