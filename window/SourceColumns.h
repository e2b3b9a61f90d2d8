// The columns of the source grid, shared by the grid's model and the settings presenter.
#pragma once

namespace tallowmere {

enum TSourceColumn : int {
    ColSource,
    ColPort,
    ColProtocol,
    ColDescription,
    ColEnabled,
    ColActions,
    ColChk
};
inline constexpr int SourceColumnCount = 7;

}  // namespace tallowmere
