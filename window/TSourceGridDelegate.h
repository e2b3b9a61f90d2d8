// Draws the cells of the source grid: texts, the "Enabled" check box, the "Delete" button and
// the "Ok"/"Error" check column, on white or on the selection colour.
#pragma once

#include <QStyledItemDelegate>

namespace tallowmere {

class TSourceGridDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// Resets the pen to the grid's: silver, width 1, solid.
void SetGridPen(QPainter& painter);

}  // namespace tallowmere
