// The window program: create the main window (its constructor runs the load step),
// show it, and run the event loop until File > Exit or the last window closes.
#include "archive.h"
#include "form1.h"
#include "window_fonts.h"

#include <QApplication>

#ifdef TAVIK_WITH_HISTORY
#include "open_history.h"
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef TAVIK_VERSION
#define TAVIK_VERSION "0.1"
#endif

namespace {

const char* const kUsage =
    "Usage: tavik [--history [DB]] [Qt options]\n"
    "The TAVIK LoRa telemetry decoder window: paste receiver lines, read the values.\n"
    "\n"
    "Settings are read from $XDG_CONFIG_HOME/tavik/conf.ini (default\n"
    "~/.config/tavik/conf.ini), then from conf.ini beside the program, whose keys win.\n"
    "Whole logs are decoded by tavik-decode(1).\n"
    "\n"
    "  --history [DB]  the history window alone, on the archive DB (a file, or a\n"
    "                  postgresql:// URL) or the default one\n"
    "  --help          this text\n"
    "  --version       the program's version\n";

bool has_env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool platform_on_command_line(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            return true;
    }
    return false;
}

const char* program_name = "build/tavik";
QtMessageHandler qt_handler = nullptr;

// Qt ends the program with abort() (a core file, and the advice to reinstall) when the
// display it is given cannot be opened: a DISPLAY left over from another session, an X
// server that has gone. While the application starts, that failure is told plainly.
void start_up_messages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        qt_handler(type, context, message);
        return;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        display = std::getenv("WAYLAND_DISPLAY");
    if (display != nullptr && *display != '\0')
        std::fprintf(stderr, "tavik: cannot open the display %s; is its server running?\n", display);
    else
        std::fprintf(stderr, "tavik: the window system could not be started.\n");
    std::fprintf(stderr,
        "tavik: this is a window program. Run it on a desktop (make run), or under a\n"
        "tavik: virtual X server:  xvfb-run -a %s\n",
        program_name);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    // Answered before any display is needed, so that they work anywhere.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tavik %s\n", TAVIK_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }

    // Without a display Qt aborts with a message about plugins; say plainly what is
    // missing and how to run the program anyway.
    if (!has_env("DISPLAY") && !has_env("WAYLAND_DISPLAY") && !has_env("QT_QPA_PLATFORM")
        && !platform_on_command_line(argc, argv)) {
        std::fprintf(stderr,
            "tavik: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
            "tavik: this is a window program. Run it on a desktop (make run), or under a\n"
            "tavik: virtual X server:  xvfb-run -a %s\n",
            argc > 0 ? argv[0] : "build/tavik");
        return 1;
    }

    // A report, export or archive that outgrows the process's file size limit then fails
    // with its message, as on a full disk, instead of the window vanishing.
    std::signal(SIGXFSZ, SIG_IGN);
    tavik::start_loading_font_configuration();
    if (argc > 0)
        program_name = argv[0];
    qt_handler = qInstallMessageHandler(start_up_messages);
    QApplication app(argc, argv);
    qInstallMessageHandler(qt_handler);
    tavik::archive::keep_lost_statement_notices_off_stderr();
    QApplication::setApplicationName(QStringLiteral("TAVIK LoRa Telemetry Decoder"));
    QApplication::setApplicationVersion(QStringLiteral(TAVIK_VERSION));

    // Qt has taken its own options out of argv by now. Whatever else is left is ignored, as
    // it always was, but said: "tavik pass.txt" opens an empty window.
#ifdef TAVIK_WITH_HISTORY
    bool history_alone = false;
    const char* history_archive = nullptr;
#endif
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
#ifdef TAVIK_WITH_HISTORY
        if (std::strcmp(arg, "--history") == 0 && !history_alone) {
            history_alone = true;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                history_archive = argv[++i];
            continue;
        }
#endif
        if (arg[0] == '-')
            std::fprintf(stderr, "tavik: unknown option %s ignored; see tavik --help\n", arg);
        else
            std::fprintf(stderr,
                "tavik: %s ignored: the window opens no files; paste their lines into it, read them\n"
                "tavik: with Receive > Log file..., or decode them with tavik-decode %s\n",
                arg, arg);
    }

#ifdef TAVIK_WITH_HISTORY
    // tavik --history [DB]: the history window alone, on DB or the default archive.
    if (history_alone) {
        // In the font it has when the main window opens it.
        tavik::wait_for_font_configuration();
        QApplication::setFont(tavik::system_font());
        const QString archive = history_archive ? QString::fromLocal8Bit(history_archive) : QString();
        QString error;
        auto history = tavik::history::open_history_window(archive, QApplication::applicationDirPath(), error);
        if (!history) {
            std::fprintf(stderr, "tavik: %s\n", qPrintable(error));
            return 1;
        }
        history->show();
        const int status = app.exec();
        history.reset();
        return status;
    }
#endif

    tavik::Form1 form;
    form.show();
    return app.exec();
}
