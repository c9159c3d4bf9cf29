#pragma once
// Lines of a hidden pane that every parse appends to: List1 gets one "length : count"
// entry per input line, Text3 one hex dump line per frame. Every keystroke adds the
// whole input again, so only the newest kMaxLines are kept and memory stays flat while
// a user types; dropping old lines costs nothing like a text document's trimming.

#include <QAbstractListModel>

#include <deque>
#include <string>
#include <vector>

namespace tavik {

class BoundedLineModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr std::size_t kMaxLines = 10000;

    explicit BoundedLineModel(QObject* parent = nullptr);

    // Adds the lines (8-bit text) in order, dropping the oldest beyond kMaxLines.
    void append(std::vector<std::string>&& lines);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QString line(int row) const;
    // All lines, each followed by CR LF.
    QString text() const;

private:
    std::deque<std::string> lines_;
};

// Keeps the newest kMaxLines of a batch while it is being collected, so a paste of a
// huge log never holds more than twice that many.
void append_bounded(std::vector<std::string>& batch, std::string&& line);

} // namespace tavik
