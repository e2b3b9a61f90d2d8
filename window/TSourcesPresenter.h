// The sources part of the settings window: adding a source by the configuration's rule, the
// grid's order, and what a click on a grid row does (copy it into the boxes, switch it on or off,
// delete it after a question).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "config/NFAppConfiguration.h"
#include "window/ISettingsView.h"

namespace tallowmere {

class TSourcesPresenter {
  public:
    // Changed is called after every change that may have modified the configuration.
    TSourcesPresenter(ISettingsView& View, TNFAppConfiguration& Config,
                      std::function<void()> Changed);

    void Add(const TSourceFields& Fields);
    void RowClicked(int Row, int Column);
    // The sort column again reverses the order; another column sorts ascending by it.
    void HeaderClicked(int Column);
    // Shows the configuration's sources in the grid's order.
    void Refresh();

    const std::vector<TSource*>& Shown() const { return FShown; }
    int SortCol() const { return FSortCol; }
    bool SortAscending() const { return FAscending; }

  private:
    TSource* SourceAt(int Row) const;
    void Remove(TSource& Source);

    ISettingsView& FView;
    TNFAppConfiguration& FConfig;
    const std::function<void()> FChanged;
    int FSortCol = 0;
    bool FAscending = true;
    std::vector<TSource*> FShown;
    // Sources deleted in the grid: a receiver of a standalone run may still refer to them.
    std::vector<std::unique_ptr<TSource>> FRemoved;
};

}  // namespace tallowmere
