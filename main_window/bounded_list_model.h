#pragma once
// The entries of the hidden list List1: one "length : count" entry per input line of
// every parse. Every keystroke adds the whole input again, so only the newest
// kMaxEntries are kept and memory stays flat while a user types.

#include <QAbstractListModel>

#include <cstdint>
#include <deque>
#include <vector>

namespace tavik {

class BoundedListModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr std::size_t kMaxEntries = 10000;

    struct Entry {
        std::uint64_t length;
        std::int64_t count;
    };

    explicit BoundedListModel(QObject* parent = nullptr);

    // Adds the entries in order, dropping the oldest beyond kMaxEntries.
    void append(const std::vector<Entry>& entries);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QString entry_text(int row) const;

private:
    std::deque<Entry> entries_;
};

} // namespace tavik
