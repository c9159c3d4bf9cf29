/*
 * Sets a one-line box's accessible name once, then keeps its tooltip and accessible description in
 * step with its text. Each function runs its lambda on the current text, then connects the lambda
 * to textChanged with the box as context, so the connection ends when the box is destroyed.
 */
#include "described_box.h"

#include <QLineEdit>

namespace tavik {

void describe_value_box(QLineEdit* box, const QString& caption, const QString& unit)
{
    box->setAccessibleName(caption);
    const auto describe = [box, caption, unit](const QString& value) {
        if (value.isEmpty()) {
            box->setToolTip(caption);
            box->setAccessibleDescription(QString());
            return;
        }
        const QString described = unit.isEmpty() ? value : value + u' ' + unit;
        box->setToolTip(caption + QStringLiteral(": ") + described);
        box->setAccessibleDescription(described);
    };
    describe(box->text());
    QObject::connect(box, &QLineEdit::textChanged, box, describe);
}

void describe_text_line(QLineEdit* box, const QString& name)
{
    box->setAccessibleName(name);
    const auto describe = [box](const QString& text) {
        box->setToolTip(text);
        box->setAccessibleDescription(text);
    };
    describe(box->text());
    QObject::connect(box, &QLineEdit::textChanged, box, describe);
}

} // namespace tavik
