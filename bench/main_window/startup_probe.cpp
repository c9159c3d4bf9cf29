// Start-up probe: one process from start to its first shown window, then exit.
//   startup_probe form1|bare|text|menu <t0 ns>
// t0 is CLOCK_MONOTONIC taken by the parent just before it started this process; the
// probe prints the milliseconds from t0 to the end of the first expose (painting done).
//   form1  the window program's window, made the way the program makes it
//   bare   a bare Qt window: no controls, so it never loads a font
//   text   the bare window with one line of text, in plain Qt
//   menu   a plain Qt main window with a "File" menu and nothing else
// text and menu show what any window pays before its first control of its own.
#include "form1.h"
#include "window_fonts.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

class First_Expose : public QObject {
public:
    explicit First_Expose(long long t0) : t0_(t0) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !seen_) {
            seen_ = true;
            // Queued: runs once the expose, and the painting it starts, are done.
            QMetaObject::invokeMethod(this, [this] {
                std::printf("%.3f\n", (monotonic_ns() - t0_) / 1e6);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    long long t0_;
    bool seen_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "form1" && mode != "bare" && mode != "text" && mode != "menu") {
        std::fprintf(stderr, "usage: tavik_startup_probe form1|bare|text|menu <t0 ns>\n");
        return 2;
    }
    const bool form1 = mode == "form1";
    const long long t0 = std::atoll(argv[2]);

    // The window program's own order: its font configuration starts loading first.
    if (form1)
        tavik::start_loading_font_configuration();
    QApplication app(argc, argv);
    First_Expose probe(t0);

    std::unique_ptr<QWidget> window;
    if (form1) {
        window = std::make_unique<tavik::Form1>();
    } else {
        if (mode == "menu") {
            auto main_window = std::make_unique<QMainWindow>();
            main_window->menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Exit"));
            window = std::move(main_window);
        } else {
            window = std::make_unique<QWidget>();
        }
        if (mode == "text")
            new QLabel(QStringLiteral("TAVIK LoRa Telemetry Decoder"), window.get());
        window->setWindowTitle(QStringLiteral("TAVIK LoRa Telemetry Decoder (QZ0XX)"));
        window->resize(665, 811);
    }
    window->winId(); // creates the QWindow so the filter sees its first expose
    window->windowHandle()->installEventFilter(&probe);
    window->show();
    return app.exec();
}
