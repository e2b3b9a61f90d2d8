#include "window/TSourceGridDelegate.h"

#include <QPainter>

#include "window/TSourceGridModel.h"
#include "window/WindowLook.h"

namespace tallowmere {

namespace {

QPoint CentreOf(const QRect& cell) {
    // Half the sums of the edges, the right and bottom edges lying just outside the cell.
    return {(cell.left() + cell.left() + cell.width()) / 2,
            (cell.top() + cell.top() + cell.height()) / 2};
}

QFont SizedFont(const QFont& base, int pointSize) {
    QFont font = base;
    font.setPointSize(pointSize);
    return font;
}

void DrawCheckBox(QPainter& painter, const QRect& cell, bool checked) {
    const QPoint c = CentreOf(cell);
    painter.setPen(QPen(look::CheckBoxPen, 2, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(c.x() - 7, c.y() - 7), QPoint(c.x() + 7, c.y() + 7)));
    if (!checked) return;
    painter.drawLine(c.x() - 4, c.y() - 4, c.x() + 4, c.y() + 4);
    painter.drawLine(c.x() + 4, c.y() - 4, c.x() - 4, c.y() + 4);
}

void DrawCentredText(QPainter& painter, const QRect& cell, const QString& text,
                     const QColor& colour, const QFont& font) {
    painter.setFont(SizedFont(font, 8));
    painter.setPen(colour);
    painter.drawText(cell.adjusted(0, 1, 0, 0), Qt::AlignHCenter | Qt::AlignTop, text);
}

void DrawDeleteButton(QPainter& painter, const QRect& cell, const QFont& font) {
    const QPoint c = CentreOf(cell);
    DrawCentredText(painter, cell, "Delete", Qt::black, font);
    painter.setPen(QPen(look::CheckBoxPen, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(cell.left() + 4, c.y() - 7),
                           QPoint(cell.left() + cell.width() - 4, c.y() + 7)));
}

}  // namespace

void SetGridPen(QPainter& painter) {
    painter.setPen(QPen(look::GridPen, 1, Qt::SolidLine));
}

void TSourceGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QRect cell = option.rect;
    painter->save();
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    painter->fillRect(cell, selected ? look::RowSelected : QColor(Qt::white));
    const auto* model = static_cast<const TSourceGridModel*>(index.model());
    if (const TSource* source = model->SourceAt(index.row())) {
        const int column = index.column();
        if (column == TSourceGridModel::ColEnabled) {
            DrawCheckBox(*painter, cell, source->Enabled());
        } else if (column == TSourceGridModel::ColActions) {
            DrawDeleteButton(*painter, cell, option.font);
        } else if (column == TSourceGridModel::ColChk) {
            DrawCentredText(*painter, cell, TSourceGridModel::CellText(*source, column),
                            source->ChecksumOk() ? QColor(Qt::black) : QColor(Qt::red),
                            option.font);
        } else {
            painter->setFont(option.font);
            painter->setPen(Qt::black);
            painter->drawText(cell.adjusted(3, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                              TSourceGridModel::CellText(*source, column));
        }
    }
    SetGridPen(*painter);
    painter->drawLine(cell.topRight(), cell.bottomRight());
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    painter->restore();
}

}  // namespace tallowmere
