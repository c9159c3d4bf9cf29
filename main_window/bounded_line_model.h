#pragma once
// Lines of a hidden pane that every parse appends to: List1 gets one "length : count"
// entry per input line, Text3 one hex dump line per frame. Every keystroke adds the
// whole input again, so only the newest kMaxLines are kept and memory stays flat while
// a user types; dropping old lines costs nothing like a text document's trimming.

#include <QAbstractListModel>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

class LineBatch;

class BoundedLineModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr std::size_t kMaxLines = 10000;

    explicit BoundedLineModel(QObject* parent = nullptr);

    // Adds the batch's lines (8-bit text) in order, dropping the oldest beyond kMaxLines.
    // The dropped lines' storage takes the new ones: typing into a big log allocates nothing.
    void append(const LineBatch& batch);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QString line(int row) const;
    // All lines, each followed by CR LF.
    QString text() const;

private:
    std::deque<std::string> lines_;
    std::vector<std::string> dropped_; // storage between the removal and the insertion
};

// The lines of one parse on their way to a BoundedLineModel. Kept from parse to parse so
// its strings keep their storage; while it fills it holds at most the newest
// 2 * kMaxLines, so a paste of a huge log never holds more.
class LineBatch {
public:
    // Starts a new batch; storage beyond the last batch's lines is given back.
    void clear();
    void add(std::string_view line);

    std::size_t size() const { return used_; }
    const std::string& operator[](std::size_t i) const { return lines_[i]; }

private:
    std::vector<std::string> lines_;
    std::size_t used_ = 0;
};

} // namespace tavik
