// The look of the settings window and its dialogs in one place: fonts, colours and sizes.
#pragma once

#include <QColor>

namespace tallowmere::look {

// The nearest Debian fonts to the window's Tahoma and the memo's Lucida Console
// (fonts-dejavu-core).
inline constexpr const char* SansFont = "DejaVu Sans";
inline constexpr const char* MonoFont = "DejaVu Sans Mono";
inline constexpr int FontPixelSize = 12;

inline const QColor MoneyGreen(192, 220, 192);
inline const QColor GridPen(192, 192, 192);
inline const QColor HeaderSorted(160, 192, 192);
inline const QColor HeaderOther(176, 176, 176);
inline const QColor RowSelected(220, 220, 250);
inline const QColor CheckBoxPen(128, 128, 128);

inline constexpr int MainWidth = 797;
inline constexpr int MainHeight = 728;
inline constexpr int DialogWidth = 531;
inline constexpr int DialogHeight = 150;
inline constexpr int HelpWidth = 1192;
inline constexpr int HelpHeight = 619;
inline constexpr int GridRowHeight = 20;
inline constexpr int GridColumnWidths[7] = {178, 71, 78, 228, 64, 64, 34};

}  // namespace tallowmere::look
