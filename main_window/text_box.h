#pragma once
// A multi-line text box whose text is read as lines joined by CR LF, the way the
// decoder splits it. Pasted text may end its lines with CR LF, LF or a lone CR (logs
// from other systems); each of them starts a new line in the box.

#include <QPlainTextEdit>

namespace tavik {

class TextBox : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TextBox(QWidget* parent = nullptr);

    // The box's lines joined by CR LF; no line end after the last line.
    QString crlf_text() const;

    // Any of CR LF, LF, lone CR, and the Unicode line and paragraph separators as "\n".
    static QString normalised_line_ends(const QString& text);

protected:
    void insertFromMimeData(const QMimeData* source) override;
};

} // namespace tavik
