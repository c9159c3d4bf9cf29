#include "text_box.h"

#include <QMimeData>
#include <QTextDocument>

namespace tavik {

TextBox::TextBox(QWidget* parent)
    : QPlainTextEdit(parent)
{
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
