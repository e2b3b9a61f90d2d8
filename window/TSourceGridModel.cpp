#include "window/TSourceGridModel.h"

#include "decoding/Protocols.h"

namespace tallowmere {

void TSourceGridModel::SetSources(std::vector<TSource*> Sources) {
    beginResetModel();
    FSources = std::move(Sources);
    endResetModel();
}

TSource* TSourceGridModel::SourceAt(int row) const {
    if (row < 0 || row >= static_cast<int>(FSources.size())) return nullptr;
    return FSources[static_cast<std::size_t>(row)];
}

QString TSourceGridModel::CellText(const TSource& source, int column) {
    switch (column) {
        case ColSource:
            return QString::fromStdString(source.Src());
        case ColPort:
            return QString(source.IPProtocol() == ippTCP ? "TCP:" : "UDP:") +
                   QString::number(source.Port());
        case ColProtocol:
            if (FamilyRow(StandardProtocols(), source.Protocol()) == nullptr) return QString();
            return QString::fromStdString(FamilyName(StandardProtocols(), source.Protocol()));
        case ColDescription:
            return QString::fromStdString(source.Description());
        case ColActions:
            return "Delete";
        case ColChk:
            return source.ChecksumOk() ? "Ok" : "Error";
        default:
            return QString();
    }
}

QString TSourceGridModel::HeaderText(int column) {
    static const char* const headers[ColumnCount] = {
        "Source", "Port", "Protocol", "Description", "Enabled", "Actions", "Chk"};
    return column >= 0 && column < ColumnCount ? headers[column] : "";
}

int TSourceGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return FSources.empty() ? 1 : static_cast<int>(FSources.size());
}

int TSourceGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TSourceGridModel::data(const QModelIndex& index, int role) const {
    const TSource* source = SourceAt(index.row());
    if (source == nullptr) return QVariant();
    if (role == Qt::DisplayRole) return CellText(*source, index.column());
    if (role == Qt::CheckStateRole && index.column() == ColEnabled)
        return source->Enabled() ? Qt::Checked : Qt::Unchecked;
    return QVariant();
}

QVariant TSourceGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return HeaderText(section);
    return QVariant();
}

}  // namespace tallowmere
