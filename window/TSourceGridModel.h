// The rows of the source grid: references to the configured sources in display order (the
// window's GridPtrs), seven columns, and one empty row when there is no source.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "config/Source.h"
#include "window/SourceColumns.h"

namespace tallowmere {

class TSourceGridModel : public QAbstractTableModel {
  public:
    using enum TSourceColumn;
    static constexpr int ColumnCount = SourceColumnCount;

    explicit TSourceGridModel(QObject* parent) : QAbstractTableModel(parent) {}

    // Replaces the rows; the sources stay owned by the configuration.
    void SetSources(std::vector<TSource*> Sources);
    const std::vector<TSource*>& Sources() const { return FSources; }
    // The source of a grid row, or null for the empty row.
    TSource* SourceAt(int row) const;

    static QString CellText(const TSource& source, int column);
    static QString HeaderText(int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::vector<TSource*> FSources;
};

}  // namespace tallowmere
