#include "bounded_line_model.h"

#include "code_page.h"

#include <algorithm>
#include <iterator>

namespace tavik {

BoundedLineModel::BoundedLineModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void BoundedLineModel::append(std::vector<std::string>&& lines)
{
    if (lines.empty())
        return;
    const std::size_t incoming = std::min(lines.size(), kMaxLines);
    const std::size_t overflow =
        lines_.size() + incoming > kMaxLines ? lines_.size() + incoming - kMaxLines : 0;
    if (overflow > 0) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(overflow) - 1);
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(overflow));
        endRemoveRows();
    }
    const int first = static_cast<int>(lines_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(incoming) - 1);
    lines_.insert(lines_.end(), std::make_move_iterator(lines.end() - static_cast<std::ptrdiff_t>(incoming)),
                  std::make_move_iterator(lines.end()));
    endInsertRows();
}

int BoundedLineModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QString BoundedLineModel::line(int row) const
{
    if (row < 0 || row >= rowCount())
        return QString();
    return code_page::to_unicode(lines_[static_cast<std::size_t>(row)]);
}

QString BoundedLineModel::text() const
{
    QString out;
    for (const std::string& l : lines_)
        out += code_page::to_unicode(l) + QLatin1String("\r\n");
    return out;
}

QVariant BoundedLineModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    return line(index.row());
}

void append_bounded(std::vector<std::string>& batch, std::string&& line)
{
    if (batch.size() >= 2 * BoundedLineModel::kMaxLines)
        batch.erase(batch.begin(), batch.end() - static_cast<std::ptrdiff_t>(BoundedLineModel::kMaxLines));
    batch.push_back(std::move(line));
}

} // namespace tavik
