#include "font_substitutes.h"

#include <QFont>
#include <QString>

#include <cstring>

namespace tavik {

bool is_monospace_family(const char* family)
{
    return std::strcmp(family, "Consolas") == 0;
}

const QStringList& font_substitutes(const char* family)
{
    // The grid's captions were set in a narrow bitmap font: at its 11 pixels an Arial-wide
    // face runs past the option buttons ("GLONASS Longitude" needs 130 of their 121
    // pixels), a narrow one leaves room. The wide faces stay as the last resort.
    static const QStringList system_sans = {QStringLiteral("Liberation Sans Narrow"),
                                            QStringLiteral("Nimbus Sans Narrow"), QStringLiteral("Liberation Sans"),
                                            QStringLiteral("DejaVu Sans"), QStringLiteral("Nimbus Sans")};
    static const QStringList sans = {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                                     QStringLiteral("Nimbus Sans")};
    static const QStringList mono = {QStringLiteral("Liberation Mono"),
                                     QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Mono")};
    if (is_monospace_family(family))
        return mono;
    return std::strcmp(family, "MS Sans Serif") == 0 ? system_sans : sans;
}

void install_font_substitutes()
{
    static const bool installed = [] {
        for (const char* family : {"MS Sans Serif", "Arial", "Consolas"})
            QFont::insertSubstitutions(QString::fromLatin1(family), font_substitutes(family));
        return true;
    }();
    (void)installed;
}

} // namespace tavik
