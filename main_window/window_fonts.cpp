#include "window_fonts.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include <fontconfig/fontconfig.h>

namespace tavik {

namespace {

// Joined at exit too, so a program that never built its window still ends cleanly.
struct Font_Configuration_Load {
    std::thread thread;
    ~Font_Configuration_Load() { wait(); }
    void wait()
    {
        if (thread.joinable())
            thread.join();
    }
};

Font_Configuration_Load& font_configuration_load()
{
    static Font_Configuration_Load load;
    return load;
}

} // namespace

void start_loading_font_configuration()
{
    Font_Configuration_Load& load = font_configuration_load();
    // Qt's font database reads the configuration that this makes current; if Qt asks first,
    // the library settles the race and the loser's copy is dropped.
    if (!load.thread.joinable())
        load.thread = std::thread([] { FcInit(); });
}

void wait_for_font_configuration()
{
    font_configuration_load().wait();
}

QString installed_family(const char* family)
{
    // Only the GUI thread builds windows, so a plain cache will do.
    static std::map<std::string, QString> resolved;
    const auto known = resolved.find(family);
    if (known != resolved.end())
        return known->second;

    QString choice = QString::fromLatin1(family);
    if (!QFontDatabase::hasFamily(choice)) {
        const QStringList& substitutes = font_substitutes(family);
        const auto first = std::find_if(substitutes.begin(), substitutes.end(),
                                        [](const QString& s) { return QFontDatabase::hasFamily(s); });
        if (first != substitutes.end())
            choice = *first;
    }
    resolved.emplace(family, choice);
    return choice;
}

QFont window_font(const char* family, double points, bool bold)
{
    QFont font(installed_family(family));
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setStyleHint(is_monospace_family(family) ? QFont::TypeWriter : QFont::SansSerif);
    return font;
}

QFont system_font()
{
    return window_font("MS Sans Serif", 8.25);
}

} // namespace tavik
