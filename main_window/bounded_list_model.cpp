/*
 * Shows length and count pairs as a Qt list model, text like "10 : 3", keeping at most
 * kMaxEntries. append removes the oldest rows first and then inserts the newest of the incoming
 * entries, each step inside its own begin and end calls.
 */
#include "bounded_list_model.h"

#include <algorithm>

namespace tavik {

BoundedListModel::BoundedListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void BoundedListModel::append(const std::vector<Entry>& entries)
{
    if (entries.empty())
        return;
    // With 9500 held and 2000 coming, overflow is 1500: rows 0 .. 1499 go and the new entries fill
    // rows 8000 .. 9999.
    const std::size_t incoming = std::min(entries.size(), kMaxEntries);
    const std::size_t overflow = entries_.size() + incoming > kMaxEntries
        ? entries_.size() + incoming - kMaxEntries
        : 0;
    if (overflow > 0) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(overflow) - 1);
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(overflow));
        endRemoveRows();
    }
    const int first = static_cast<int>(entries_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(incoming) - 1);
    entries_.insert(entries_.end(), entries.end() - static_cast<std::ptrdiff_t>(incoming), entries.end());
    endInsertRows();
}

int BoundedListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QString BoundedListModel::entry_text(int row) const
{
    if (row < 0 || row >= rowCount())
        return QString();
    const Entry& e = entries_[static_cast<std::size_t>(row)];
    return QString::number(e.length) + QStringLiteral(" : ") + QString::number(e.count);
}

QVariant BoundedListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    return entry_text(index.row());
}

} // namespace tavik
