#include "window_fonts.h"

#include <QString>
#include <QStringList>

#include <cstring>

namespace tavik {

namespace {
bool is_monospace(const char* family)
{
    return std::strcmp(family, "Consolas") == 0;
}
} // namespace

void install_font_substitutes()
{
    static const bool installed = [] {
        const QStringList sans = {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                                  QStringLiteral("Nimbus Sans")};
        const QStringList mono = {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono"),
                                  QStringLiteral("Noto Mono")};
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sans);
        QFont::insertSubstitutions(QStringLiteral("Arial"), sans);
        QFont::insertSubstitutions(QStringLiteral("Consolas"), mono);
        return true;
    }();
    (void)installed;
}

QFont window_font(const char* family, double points, bool bold)
{
    QFont font(QString::fromLatin1(family));
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setStyleHint(is_monospace(family) ? QFont::TypeWriter : QFont::SansSerif);
    return font;
}

} // namespace tavik
