/*
 * Keeps up to kMaxLines 8-bit lines in a deque and shows them as a Qt list model, converting each
 * with code_page::to_unicode when read. LineBatch gathers one parse's lines in strings it reuses
 * from parse to parse. append copies the batch's newest lines in, moving the strings of removed
 * rows through dropped_ so new lines overwrite existing buffers.
 */
#include "bounded_line_model.h"

#include "code_page.h"

#include <algorithm>
#include <iterator>

namespace tavik {

BoundedLineModel::BoundedLineModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void BoundedLineModel::append(const LineBatch& batch)
{
    const std::size_t count = batch.size();
    if (count == 0)
        return;
    // Only the batch's last kMaxLines can stay. With 9000 held and 3000 coming, overflow is 2000:
    // rows 0 .. 1999 go and the new lines take rows 7000 .. 9999.
    const std::size_t incoming = std::min(count, kMaxLines);
    const std::size_t overflow =
        lines_.size() + incoming > kMaxLines ? lines_.size() + incoming - kMaxLines : 0;
    if (overflow > 0) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(overflow) - 1);
        const auto end = lines_.begin() + static_cast<std::ptrdiff_t>(overflow);
        dropped_.insert(dropped_.end(), std::make_move_iterator(lines_.begin()), std::make_move_iterator(end));
        lines_.erase(lines_.begin(), end);
        endRemoveRows();
    }
    const int first = static_cast<int>(lines_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(incoming) - 1);
    // Starts at count - incoming, skipping the batch's older lines that would be dropped at once.
    for (std::size_t k = count - incoming; k < count; ++k) {
        if (dropped_.empty()) {
            lines_.push_back(batch[k]);
        } else {
            lines_.push_back(std::move(dropped_.back()));
            dropped_.pop_back();
            lines_.back().assign(batch[k]);
        }
    }
    endInsertRows();
    dropped_.clear(); // no more than overflow <= incoming lines were dropped: none is left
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

void LineBatch::clear()
{
    // Strings past used_ belong to an older, larger batch; those before it stay to be overwritten
    // by add.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(used_), lines_.end());
    used_ = 0;
}

void LineBatch::add(std::string_view line)
{
    constexpr std::size_t kKept = BoundedLineModel::kMaxLines;
    if (used_ == 2 * kKept) {
        // Keep the newest half; the older half's storage takes the lines to come.
        std::rotate(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(kKept),
                    lines_.begin() + static_cast<std::ptrdiff_t>(2 * kKept));
        used_ = kKept;
    }
    if (used_ < lines_.size())
        lines_[used_].assign(line);
    else
        lines_.emplace_back(line);
    ++used_;
}

} // namespace tavik
