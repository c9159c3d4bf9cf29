#pragma once
// A multi-line text box whose text is read as lines joined by CR LF, the way the
// decoder splits it. Pasted text may end its lines with CR LF, LF or a lone CR (logs
// from other systems); each of them starts a new line in the box.

#include <QPlainTextEdit>

#include <string>

namespace tavik {

class TextBox : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TextBox(QWidget* parent = nullptr);

    // The box's lines joined by CR LF; no line end after the last line.
    QString crlf_text() const;
    // The same text as Windows-1252 bytes, into out (its old content replaced), without
    // crlf_text's rewritten copies.
    void crlf_bytes(std::string& out) const;

    // Any of CR LF, LF, lone CR, and the Unicode line and paragraph separators as "\n".
    static QString normalised_line_ends(const QString& text);

    // Undo keeps every text an edit removed or inserted, and the document never compacts
    // its text while undo is on: pasting a huge log over itself again and again would
    // pile up memory. So a text or an edit of this many characters turns undo off; the
    // next change that leaves a smaller text after a smaller edit turns it on again.
    static constexpr qint64 kLargeTextChars = 1024 * 1024;

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    void apply_undo_rule();

    bool large_ = false;
    bool large_edit_ = false; // an edit of kLargeTextChars since the rule last ran
    bool rule_pending_ = false;
};

} // namespace tavik
