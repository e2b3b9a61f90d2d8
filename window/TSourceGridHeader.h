// The header row of the source grid: bold captions on grey, the sort column in its own colour.
#pragma once

#include <QHeaderView>

namespace tallowmere {

class TSourceGridHeader : public QHeaderView {
  public:
    explicit TSourceGridHeader(QWidget* parent);

    void SetSortColumn(int column);
    int SortColumn() const { return FSortColumn; }

  protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

  private:
    int FSortColumn = 0;
};

}  // namespace tallowmere
