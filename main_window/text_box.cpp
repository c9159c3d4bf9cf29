#include "text_box.h"

#include "code_page.h"

#include <QMimeData>
#include <QTextDocument>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tavik {

TextBox::TextBox(QWidget* parent)
    : QPlainTextEdit(parent)
{
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        const bool large_edit = qint64(removed) + added >= kLargeTextChars;
        large_ = large_edit || document()->characterCount() >= kLargeTextChars;
        large_edit_ = large_edit_ || large_edit;
        // A keystroke into a big text finds undo off already and frees nothing worth
        // handing back: trimming the heap then would only make the next parse fault its
        // buffers in again.
        if (rule_pending_ || (large_ != isUndoRedoEnabled() && !large_edit_))
            return;
        // Not inside the document's own change notification: after it, and after the
        // handlers of this change have run.
        rule_pending_ = true;
        QMetaObject::invokeMethod(this, &TextBox::apply_undo_rule, Qt::QueuedConnection);
    });
}

void TextBox::apply_undo_rule()
{
    rule_pending_ = false;
    const bool freed = isUndoRedoEnabled() || large_edit_;
    large_edit_ = false;
    if (!large_) {
        setUndoRedoEnabled(true);
        return;
    }
    // Off clears the history; from now on every edit lets the document compact its text.
    setUndoRedoEnabled(false);
#ifdef __GLIBC__
    // A big paste leaves tens of megabytes free inside the heap; hand them back.
    if (freed)
        malloc_trim(0);
#else
    (void)freed;
#endif
}

QString TextBox::normalised_line_ends(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            if (i + 1 < n && text[i + 1] == u'\n')
                ++i;
            out.append(u'\n');
        } else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            out.append(u'\n');
        } else {
            out.append(c);
        }
    }
    return out;
}

QString TextBox::crlf_text() const
{
    // The raw text keeps what toPlainText would alter (no-break spaces); blocks are
    // separated by U+2029, and a line break typed inside a block is U+2028.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
    text.replace(QChar::LineSeparator, QLatin1String("\r\n"));
    return text;
}

void TextBox::crlf_bytes(std::string& out) const
{
    // One pass over the raw text, as crlf_text reads it, without its two rewritten copies.
    const QString text = document()->toRawText();
    // The buffer is kept between keystrokes, but not at the size of a log long gone.
    if (out.capacity() > 2 * static_cast<std::size_t>(text.size()) + kLargeTextChars)
        std::string().swap(out);
    out.clear();
    code_page::append_crlf_bytes(text, out);
}

void TextBox::insertFromMimeData(const QMimeData* source)
{
    if (source == nullptr || !source->hasText() || isReadOnly()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QTextCursor cursor = textCursor();
    cursor.insertText(normalised_line_ends(source->text()));
    setTextCursor(cursor);
    ensureCursorVisible();
}

} // namespace tavik
