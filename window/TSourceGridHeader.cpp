#include "window/TSourceGridHeader.h"

#include <QPainter>

#include "window/TSourceGridDelegate.h"
#include "window/WindowLook.h"

namespace tallowmere {

TSourceGridHeader::TSourceGridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Fixed);
    setFixedHeight(look::GridRowHeight);
}

void TSourceGridHeader::SetSortColumn(int column) {
    FSortColumn = column;
    viewport()->update();
}

void TSourceGridHeader::paintSection(QPainter* painter, const QRect& rect,
                                     int logicalIndex) const {
    painter->save();
    painter->fillRect(rect, logicalIndex == FSortColumn ? look::HeaderSorted : look::HeaderOther);
    QFont font = painter->font();
    font.setBold(true);
    font.setPointSize(10);
    painter->setFont(font);
    painter->setPen(Qt::black);
    const QString text = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString()
                                 : QString();
    painter->drawText(rect.adjusted(3, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
    SetGridPen(*painter);
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->restore();
}

}  // namespace tallowmere
