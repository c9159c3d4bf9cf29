// The history window offscreen on a test archive: choosing parameters, the range
// buttons, wheel, rectangle and keys, hover, double-click, limits, and the export
// compared with a SELECT of the same range.
#include "generated_receptions.h"
#include "read_only_directory.h"
#include "archive_reader.h"
#include "history_window.h"
#include "sql_series_source.h"
#include "time_axis.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>
#include <QWheelEvent>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

using namespace tavik;
using namespace tavik::history;

namespace {

constexpr std::int64_t kStart = 1'767'225'600'000; // 2026-01-01T00:00:00Z
const QString kConnection = QStringLiteral("window-test");

void send_wheel(QWidget* w, QPointF at, int delta)
{
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
        false);
    QApplication::sendEvent(w, &e);
}

void send_mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The window reads the archive on a thread of its own: waits until every read is answered.
bool settle(HistoryWindow& w)
{
    return QTest::qWaitFor([&] { return !w.plot()->loading(); }, 20000);
}

void show(HistoryWindow& w, const char* caption)
{
    QVERIFY(w.show_parameter(QLatin1String(caption)));
    QVERIFY(settle(w));
}

void click(HistoryWindow& w, const char* button)
{
    w.findChild<QPushButton*>(QLatin1String(button))->click();
    QVERIFY(settle(w));
}

// Exports are written on a thread of their own: wait for the outcome.
bool export_and_wait(HistoryWindow& w, const std::function<bool()>& start)
{
    QSignalSpy finished(&w, &HistoryWindow::export_finished);
    if (!start())
        return false;
    if (!finished.wait(30000) && finished.isEmpty())
        return false;
    return finished.first().first().toBool();
}

bool click_export(HistoryWindow& w)
{
    return export_and_wait(w, [&] {
        w.findChild<QPushButton*>(QStringLiteral("Export"))->click();
        return w.exporting();
    });
}

// An archive of a test's own, for tests that add to it; the connection goes with it, after
// the windows made on it (made later, so gone first).
class OwnArchive {
public:
    OwnArchive(const QTemporaryDir& dir, const char* file)
        : path_(dir.filePath(QLatin1String(file)).toStdString()), name_(QStringLiteral("window-test-%1").arg(QLatin1String(file)))
    {
        tavik::testing::add_receptions(path_, {});
    }
    ~OwnArchive()
    {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    const std::string& path() const { return path_; }
    std::unique_ptr<HistoryWindow> window()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(QString::fromStdString(path_));
        if (!db.open())
            return nullptr;
        auto w = std::make_unique<HistoryWindow>(std::make_unique<SqlSeriesSource>(db), parse_limits(""));
        w->show();
        return settle(*w) ? std::move(w) : nullptr;
    }

private:
    std::string path_;
    QString name_;
};

// The frames the plot draws of a parameter in its view.
std::int64_t drawn(HistoryPlot& plot, const char* caption)
{
    std::int64_t count = 0;
    for (const Column& c : *plot.columns_of(plot_parameter(caption)->index))
        count += c.count;
    return count;
}

// ... over a range, from what it holds.
std::int64_t drawn(HistoryPlot& plot, const char* caption, TimeRange range)
{
    plot.set_visible(range);
    return drawn(plot, caption);
}

QString status_text(HistoryWindow& w)
{
    QString text;
    for (QLabel* label : w.statusBar()->findChildren<QLabel*>())
        text += label->text();
    return text;
}

// Every label of the status bar shows its text as it is: a "<b>" in a file name, a server's
// message or a limits.ini line is no markup.
bool status_is_plain(HistoryWindow& w)
{
    const auto labels = w.statusBar()->findChildren<QLabel*>();
    return !labels.isEmpty()
        && std::all_of(labels.begin(), labels.end(), [](const QLabel* l) { return l->textFormat() == Qt::PlainText; });
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::vector<tavik::testing::ArchivedReception> receptions_;

    std::string archive_path() const { return dir_.filePath(QStringLiteral("archive.sqlite")).toStdString(); }

    std::unique_ptr<HistoryWindow> window(const char* limits = "")
    {
        auto w = std::make_unique<HistoryWindow>(
            std::make_unique<SqlSeriesSource>(QSqlDatabase::database(kConnection)), parse_limits(limits));
        w->resize(1100, 700);
        w->show();
        if (!settle(*w))
            qWarning("the window's first range was not read");
        return w;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        receptions_ = tavik::testing::generated_receptions(0, 3000, kStart);
        tavik::testing::add_receptions(archive_path(), receptions_);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(QString::fromStdString(archive_path()));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    }

    // A window's reads end on its thread after the window goes, closing their connection
    // there: waited for before the next test, and before the program's globals go.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(ArchiveReader::threads_running(), 0, 10000); }

    void cleanupTestCase()
    {
        QSqlDatabase::database(kConnection, false).close();
        QSqlDatabase::removeDatabase(kConnection);
    }

    void lists_the_plottable_parameters_and_takes_up_to_four()
    {
        auto w = window();
        QCOMPARE(w->windowTitle(), QStringLiteral("TAVIK History"));
        QCOMPARE(w->parameter_list()->count(), 41);
        QVERIFY(!w->parameter_list()->findItems(QStringLiteral("Battery Volt [mV]"), Qt::MatchExactly).isEmpty());
        QVERIFY(w->parameter_list()->findItems(QStringLiteral("Battery State"), Qt::MatchStartsWith).isEmpty());
        for (const char* caption : {"Battery Volt", "BRK Temp", "MS Temp", "Tot Pwr Load"})
            show(*w, caption);
        QVERIFY(!w->show_parameter(QStringLiteral("Charge Level")));
        QCOMPARE(w->plot()->series().size(), std::size_t(4));
        QVERIFY(status_text(*w).contains(QStringLiteral("four")));
        // two units on the left and right, BRK Temp and MS Temp share theirs
        QVERIFY(w->plot()->plot_rect().left() >= 62 && w->plot()->width() - w->plot()->plot_rect().right() >= 62);
        // each series drew all 3000 frames of its range
        const auto* columns = w->plot()->columns_of(plot_parameter("Battery Volt")->index);
        QVERIFY(columns && !columns->empty());
        std::int64_t count = 0;
        for (const Column& c : *columns)
            count += c.count;
        QCOMPARE(count, std::int64_t(3000));
    }

    void range_buttons_wheel_rectangle_and_keys()
    {
        auto w = window();
        show(*w, "Battery Volt");
        HistoryPlot* plot = w->plot();
        const std::int64_t last = receptions_.back().received_at_ms;

        click(*w, "Last pass");
        const TimeRange pass = plot->view().visible();
        QVERIFY(pass.t0 < receptions_[2700].received_at_ms && pass.t0 > receptions_[2699].received_at_ms);
        QVERIFY(pass.t1 > last);
        click(*w, "Day");
        QCOMPARE(plot->view().visible().span(), 86'400'000 + 2 * 864'000);

        // the wheel zooms around the pointer
        const QRect r = plot->plot_rect();
        const QPointF at(r.left() + r.width() * 0.25, r.center().y());
        const TimeRange before = plot->view().visible();
        const double t_at = before.t0 + 0.25 * before.span();
        send_wheel(plot, at, 120);
        const TimeRange zoomed = plot->view().visible();
        QCOMPARE(zoomed.span(), std::llround(before.span() * 0.8));
        QVERIFY(std::abs(zoomed.t0 + 0.25 * zoomed.span() - t_at) < 2);
        send_wheel(plot, at, -120);
        QVERIFY(std::abs(plot->view().visible().span() - before.span()) <= 2);

        // a rectangle dragged with the right button becomes the range
        const QPointF a(r.left() + 100, r.top() + 50), b(r.left() + 300, r.top() + 200);
        const TimeRange now = plot->view().visible();
        send_mouse(plot, QEvent::MouseButtonPress, b, Qt::RightButton, Qt::RightButton);
        send_mouse(plot, QEvent::MouseMove, a, Qt::NoButton, Qt::RightButton);
        send_mouse(plot, QEvent::MouseButtonRelease, a, Qt::RightButton, Qt::NoButton);
        const double px = static_cast<double>(now.span()) / r.width();
        QVERIFY(std::abs(plot->view().visible().t0 - (now.t0 + 100 * px)) < px);
        QVERIFY(std::abs(plot->view().visible().t1 - (now.t0 + 300 * px)) < px);

        // a drag with the left button pans by what the pointer moved
        const TimeRange rect = plot->view().visible();
        send_mouse(plot, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        send_mouse(plot, QEvent::MouseMove, a + QPointF(50, 0), Qt::NoButton, Qt::LeftButton);
        send_mouse(plot, QEvent::MouseButtonRelease, a + QPointF(50, 0), Qt::LeftButton, Qt::NoButton);
        QVERIFY(std::abs(plot->view().visible().t0 - (rect.t0 - 50.0 * rect.span() / r.width())) < 2);

        // keys: + and - halve and double, arrows move a tenth, Home and Reset go back
        QTest::keyClick(plot, Qt::Key_Plus);
        const TimeRange plus = plot->view().visible();
        QVERIFY(std::abs(plus.span() - rect.span() / 2.0) <= 1);
        QTest::keyClick(plot, Qt::Key_Right);
        QCOMPARE(plot->view().visible().t0, plus.t0 + plus.span() / 10);
        QTest::keyClick(plot, Qt::Key_Minus);
        QVERIFY(std::abs(plot->view().visible().span() - plus.span() * 2) <= 1);
        QTest::keyClick(plot, Qt::Key_Home);
        QCOMPARE(plot->view().visible(), plot->view().chosen());
        send_wheel(plot, at, 360);
        click(*w, "All");
        QVERIFY(plot->view().visible().t0 < receptions_.front().received_at_ms);
        QVERIFY(plot->view().visible().t1 > last);
    }

    void hover_and_double_click_give_the_frame()
    {
        auto w = window();
        show(*w, "Battery Volt");
        HistoryPlot* plot = w->plot();
        // the pass of frames 300..599 fills the range: single frames, a few pixels apart
        plot->choose_range({receptions_[300].received_at_ms - 1000, receptions_[340].received_at_ms + 1000});
        QTest::qWait(1);
        const auto* columns = plot->columns_of(plot_parameter("Battery Volt")->index);
        QVERIFY(columns && columns->size() >= 40);
        const Column& c = (*columns)[10];
        // find the point on screen: the hit test looks around the column's x
        std::optional<HistoryPlot::Hit> hit;
        for (int y = plot->plot_rect().top(); y <= plot->plot_rect().bottom() && !hit; y += 2)
            hit = plot->hit(QPointF(plot->plot_rect().left() + 0.5 + c.x, y));
        QVERIFY(hit);
        QCOMPARE(hit->sample.frame_id, c.first.frame_id);
        // The frame's station and number come with a read of the frame: the tooltip shows them
        // once it is in.
        const auto& r = receptions_[static_cast<std::size_t>(c.first.frame_id - 1)];
        QTRY_VERIFY(plot->hover_text(*hit).contains(QStringLiteral("station ")));
        const QString text = plot->hover_text(*hit);
        QVERIFY2(text.contains(QString::fromStdString(iso_utc(r.received_at_ms))), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("station ") + QString::fromStdString(r.station)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("frame number %1").arg(c.first.frame_id - 1)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Battery Volt: %1 mV").arg(c.first.value)), qPrintable(text));

        QSignalSpy activated(w.get(), &HistoryWindow::frame_activated);
        send_mouse(plot, QEvent::MouseButtonDblClick, hit->at, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(activated.count(), 1); // a frame read for the tooltip already
        // One not read yet is read first.
        const Column& other = (*columns)[30];
        std::optional<HistoryPlot::Hit> other_hit;
        for (int y = plot->plot_rect().top(); y <= plot->plot_rect().bottom() && !other_hit; y += 2)
            other_hit = plot->hit(QPointF(plot->plot_rect().left() + 0.5 + other.x, y));
        QVERIFY(other_hit);
        send_mouse(plot, QEvent::MouseButtonDblClick, other_hit->at, Qt::LeftButton, Qt::LeftButton);
        QTRY_COMPARE(activated.count(), 2);
        QCOMPARE(activated[1][0].toLongLong(), other.first.frame_id);
        QCOMPARE(activated[0][0].toLongLong(), c.first.frame_id);
        const QString line = activated[0][1].toString();
        QCOMPARE(line.size(), 295);
        QCOMPARE(line.left(9), QString::fromStdString(iso_utc(r.received_at_ms).substr(11, 8)) + QLatin1Char(' '));
        QCOMPARE(QByteArray::fromHex(line.mid(9).toLatin1()),
            QByteArray(reinterpret_cast<const char*>(r.frame.data()), kFrameLength));
    }

    void limits_shade_and_mark_points()
    {
        const auto red_pixels = [](HistoryWindow& w) {
            QImage image(w.plot()->size(), QImage::Format_ARGB32);
            w.plot()->render(&image);
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    n += image.pixel(x, y) == qRgb(220, 30, 30);
            return n;
        };
        auto plain = window();
        show(*plain, "Battery Volt");
        QCOMPARE(red_pixels(*plain), 0);
        auto marked = window("Battery Volt = red <7000\nnonsense\nBattery Volt <i>mV</i> = red <1\n");
        show(*marked, "Battery Volt");
        QVERIFY(red_pixels(*marked) > 20);
        QVERIFY(status_text(*marked).contains(QStringLiteral("limits.ini line 2")));
        QVERIFY(status_text(*marked).contains(QStringLiteral("line 3: no parameter is called \"Battery Volt <i>mV</i>\"")));
        QVERIFY(status_is_plain(*marked));

        // A file that could not be read is named as a whole, not as its "line 0".
        LimitsFile unread;
        unread.problems.push_back({0, "cannot read /x/limits.ini"});
        HistoryWindow w(std::make_unique<SqlSeriesSource>(QSqlDatabase::database(kConnection)), unread);
        QVERIFY2(status_text(w).contains(QStringLiteral("limits.ini: cannot read /x/limits.ini")), qPrintable(status_text(w)));
    }

    // No line stands for the hours between two passes; a frame or a pass alone between gaps
    // still shows where the columns are too many for a dot each.
    void passes_are_drawn_apart_and_lone_frames_still_show()
    {
        const QRgb series = QColor(31, 119, 180).rgb(); // the first parameter's
        const auto series_pixels = [series](HistoryPlot& plot, int from_x, int to_x) {
            QImage image(plot.size(), QImage::Format_ARGB32);
            plot.render(&image);
            const QRect r = plot.plot_rect();
            std::vector<bool> columns(static_cast<std::size_t>(image.width()));
            for (int x = std::max(from_x, r.left()); x <= std::min(to_x, r.right()); ++x)
                for (int y = r.top(); y <= r.bottom(); ++y)
                    if (image.pixel(x, y) == series)
                        columns[static_cast<std::size_t>(x)] = true;
            return std::count(columns.begin(), columns.end(), true); // columns holding the colour
        };
        auto w = window();
        show(*w, "Battery Volt");
        HistoryPlot& plot = *w->plot();
        plot.choose_range({receptions_[0].received_at_ms - 1000, receptions_[599].received_at_ms + 1000});
        QVERIFY(settle(*w));
        const std::vector<Column>& columns = *plot.columns_of(plot_parameter("Battery Volt")->index);
        const auto gap = std::adjacent_find(columns.begin(), columns.end(),
            [](const Column& a, const Column& b) { return b.first.t_ms - a.last.t_ms > kPassGap; });
        QVERIFY(gap != columns.end());
        const int left = plot.plot_rect().left();
        QVERIFY(series_pixels(plot, left, left + gap->x) > 0);
        QCOMPARE(series_pixels(plot, left + gap->x + 3, left + (gap + 1)->x - 3), 0);

        // Passes of one frame each, over more than a month: each frame its own column, each
        // column hours from the next.
        OwnArchive lone(dir_, "lone.sqlite");
        tavik::testing::add_receptions(lone.path(), tavik::testing::generated_receptions(0, 400, kStart, 1));
        auto l = lone.window();
        QVERIFY(l);
        l->resize(1100, 700);
        show(*l, "Battery Volt");
        HistoryPlot& lone_plot = *l->plot();
        lone_plot.choose_range({kStart - 60'000, kStart + 400 * (2 * 60 + 37) * 60'000LL});
        QVERIFY(settle(*l));
        const std::vector<Column>& singles = *lone_plot.columns_of(plot_parameter("Battery Volt")->index);
        QVERIFY(singles.size() * 4 >= static_cast<std::size_t>(lone_plot.plot_rect().width())); // no dots
        QVERIFY(std::all_of(singles.begin(), singles.end(), [](const Column& c) { return c.count == 1; }));
        QVERIFY(series_pixels(lone_plot, 0, lone_plot.width()) >= static_cast<long>(singles.size()));

        // Passes of five frames, each within one column, columns three apart: each pass is
        // a dot three pixels wide, whether its values differ or are all the same (a stroke of
        // no length).
        OwnArchive short_passes(dir_, "short-passes.sqlite");
        tavik::testing::add_receptions(short_passes.path(), tavik::testing::generated_receptions(0, 5 * 300, kStart, 5));
        auto sp = short_passes.window();
        QVERIFY(sp);
        sp->resize(1100, 700);
        HistoryPlot& passes_plot = *sp->plot();
        const QRect pr = passes_plot.plot_rect();
        passes_plot.choose_range({kStart, kStart + pr.width() * (2 * 60 + 37) * 60'000LL / 3});
        for (const char* caption : {"Mode Active", "Battery Volt"}) {
            show(*sp, caption);
            QImage image(passes_plot.size(), QImage::Format_ARGB32);
            passes_plot.render(&image);
            const std::vector<Column>& passes = *passes_plot.columns_of(plot_parameter(caption)->index);
            QVERIFY(passes.size() * 4 >= static_cast<std::size_t>(pr.width())); // no dots
            int checked = 0;
            for (std::size_t i = 0; i < passes.size(); ++i) {
                const Column& c = passes[i];
                if (c.count < 2 || c.x == 0 || c.x + 1 == pr.width() || (i > 0 && c.x - passes[i - 1].x < 3)
                    || (i + 1 < passes.size() && passes[i + 1].x - c.x < 3))
                    continue; // at the plot's edge, or a pass over two columns, joined to its other half
                ++checked;
                const int x = pr.left() + c.x;
                int wide = 0; // rows of the column's stroke that its neighbours show as well
                for (int y = pr.top(); y <= pr.bottom(); ++y)
                    wide += image.pixel(x - 1, y) == series && image.pixel(x, y) == series && image.pixel(x + 1, y) == series;
                QVERIFY2(wide > 0, qPrintable(QStringLiteral("%1: the pass at x %2 is no dot").arg(QLatin1String(caption)).arg(c.x)));
            }
            QVERIFY(checked > 100);
            sp->parameter_list()->findItems(QLatin1String(caption), Qt::MatchStartsWith).value(0)->setCheckState(Qt::Unchecked);
        }
    }

    void export_is_a_select_of_the_visible_range()
    {
        auto w = window();
        show(*w, "Battery Volt");
        show(*w, "BRK Module State"); // raw: its number
        const TimeRange range{receptions_[1000].received_at_ms - 500, receptions_[1650].received_at_ms};
        w->plot()->set_visible(range);
        const QString csv = dir_.filePath(QStringLiteral("ex<b>port.csv"));
        w->choose_export_file = [&](QWidget*) { return ExportChoice{csv}; };
        QVERIFY(click_export(*w));

        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines[0], QByteArray("received_at,station,Battery Volt [mV],BRK Module State\r"));

        QSqlQuery q(QSqlDatabase::database(kConnection));
        q.prepare(QStringLiteral("SELECT received_at, station, battery_volt, brk_module_state FROM telemetry "
                                 "WHERE received_at_ms >= ? AND received_at_ms <= ? ORDER BY received_at_ms, frame_id"));
        q.addBindValue(QVariant::fromValue<qlonglong>(range.t0));
        q.addBindValue(QVariant::fromValue<qlonglong>(range.t1));
        QVERIFY(q.exec());
        int n = 1;
        while (q.next()) {
            const QByteArray raw = q.value(3).toString().toLatin1(); // "XX YY", little-endian
            const int state = QByteArray::fromHex(raw.left(2)).at(0) & 0xFF;
            const int high = QByteArray::fromHex(raw.mid(3, 2)).at(0) & 0xFF;
            const QByteArray want = q.value(0).toByteArray() + ',' + q.value(1).toByteArray() + ','
                + q.value(2).toByteArray() + ',' + QByteArray::number(state + 256 * high) + '\r';
            QCOMPARE(lines.value(n++), want);
        }
        QCOMPARE(n, 652);
        QCOMPARE(lines.value(n), QByteArray());
        QVERIFY(status_text(*w).contains(QStringLiteral("651 frames written to ") + csv));
        QVERIFY(status_is_plain(*w));

        const QString png = dir_.filePath(QStringLiteral("plot.png"));
        w->choose_export_file = [&](QWidget*) { return ExportChoice{png}; };
        QVERIFY(click_export(*w));
        QImage image(png);
        QCOMPARE(image.size(), w->plot()->size());

        // The SVG: well-formed XML under an <svg> root, as large as the plot, with the
        // plotted line drawn into it.
        const QString svg = dir_.filePath(QStringLiteral("plot.svg"));
        w->choose_export_file = [&](QWidget*) { return ExportChoice{svg}; };
        QVERIFY(click_export(*w));
        QFile svg_file(svg);
        QVERIFY(svg_file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&svg_file);
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name().toString(), QStringLiteral("svg"));
        QCOMPARE(xml.attributes().value(QStringLiteral("viewBox")).toString(),
            QStringLiteral("0 0 %1 %2").arg(w->plot()->width()).arg(w->plot()->height()));
        int paths = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement
                && (xml.name() == QLatin1String("path") || xml.name() == QLatin1String("polyline")))
                ++paths;
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY(paths > 0);
        QVERIFY(status_text(*w).contains(QStringLiteral("Plot written to")));
        QVERIFY(!export_and_wait(*w, [&] { return w->export_image(dir_.filePath(QStringLiteral("no/such/folder/x.svg"))); }));

        QVERIFY(!export_and_wait(*w, [&] { return w->export_csv(dir_.filePath(QStringLiteral("no/such/folder/x.csv"))); }));
        QVERIFY(status_text(*w).contains(QStringLiteral("cannot write")));
    }

    // A folder that cannot be written, and a write that fails half-way as on a full disk
    // (here a file size limit, which stops root as well): the reason in the status line, and
    // nothing under the chosen name; a file there before stays as it was.
    void a_failed_export_says_why_and_leaves_nothing()
    {
        auto w = window();
        show(*w, "Battery Volt");
        {
            QTemporaryDir out;
            const QString csv = out.filePath(QStringLiteral("frames.csv"));
            tavik::testing::ReadOnlyDirectory read_only(out.path().toStdString());
            if (read_only.holds()) {
                QVERIFY(!export_and_wait(*w, [&] { return w->export_csv(csv); }));
                QVERIFY2(status_text(*w).contains(QStringLiteral("Export failed: cannot write ") + csv), qPrintable(status_text(*w)));
                QVERIFY(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
            } else {
                qWarning("no read-only folder here: that case is left out");
            }
        }
        QTemporaryDir out;
        const QString csv = out.filePath(QStringLiteral("frames.csv"));
        {
            QFile old(csv);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an older export\n");
        }
        const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
        rlimit before{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
        rlimit small = before;
        small.rlim_cur = 16 * 1024; // the 3000 frames take about 150 KB
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        const bool written = export_and_wait(*w, [&] { return w->export_csv(csv); });
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, ignored);
        QVERIFY(!written);
        const QString text = status_text(*w);
        QVERIFY2(text.contains(QStringLiteral("Export failed: cannot write ") + csv)
                && text.contains(QString::fromLocal8Bit(std::strerror(EFBIG)), Qt::CaseInsensitive),
            qPrintable(text));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("frames.csv")});
        QFile kept(csv);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("an older export\n"));
        QVERIFY(w->findChild<QPushButton*>(QStringLiteral("Export"))->isEnabled());
    }

    // A parameter ticked and cleared again and again reads on the window's one reader
    // thread, which ends when the window goes.
    void one_reader_thread_per_window()
    {
        QTRY_COMPARE(ArchiveReader::threads_running(), 0); // those of the windows before
        {
            auto w = window();
            const auto items = w->parameter_list()->findItems(QStringLiteral("Battery Volt [mV]"), Qt::MatchExactly);
            QCOMPARE(items.size(), 1);
            for (int i = 0; i < 12; ++i) {
                show(*w, "Battery Volt");
                items[0]->setCheckState(Qt::Unchecked);
            }
            QCOMPARE(ArchiveReader::threads_running(), 1);
        }
        QTRY_COMPARE(ArchiveReader::threads_running(), 0);
    }

    // Ticks, unticks and range buttons in quick succession: what is drawn in the end is the
    // answer to the last of them, never one of the older ones arriving late.
    void a_newer_request_supersedes_older_ones()
    {
        auto w = window();
        HistoryPlot* plot = w->plot();
        const auto item = [&](const char* text) {
            return w->parameter_list()->findItems(QLatin1String(text), Qt::MatchExactly).value(0);
        };
        const int volt = plot_parameter("Battery Volt")->index;
        const int brk = plot_parameter("BRK Temp")->index;
        for (int round = 0; round < 5; ++round) {
            item("Battery Volt [mV]")->setCheckState(Qt::Checked);
            w->findChild<QPushButton*>(QStringLiteral("Day"))->click();
            item("BRK Temp [C]")->setCheckState(Qt::Checked);
            item("Battery Volt [mV]")->setCheckState(Qt::Unchecked);
            w->findChild<QPushButton*>(QStringLiteral("Last pass"))->click();
            item("Battery Volt [mV]")->setCheckState(Qt::Checked);
            item("BRK Temp [C]")->setCheckState(Qt::Unchecked);
            w->findChild<QPushButton*>(QStringLiteral("All"))->click();
            item("Battery Volt [mV]")->setCheckState(Qt::Unchecked);
            // The last of them: BRK Temp alone, over the last pass.
            item("BRK Temp [C]")->setCheckState(Qt::Checked);
            w->findChild<QPushButton*>(QStringLiteral("Last pass"))->click();
            QVERIFY(settle(*w));
            QCOMPARE(plot->series().size(), std::size_t(1));
            QVERIFY(!plot->columns_of(volt));
            const TimeRange v = plot->view().visible();
            QVERIFY(v.t0 < receptions_[2700].received_at_ms && v.t0 > receptions_[2699].received_at_ms);
            std::int64_t count = 0;
            for (const Column& c : *plot->columns_of(brk))
                count += c.count;
            QCOMPARE(count, std::int64_t(300)); // the frames of the last pass
            item("BRK Temp [C]")->setCheckState(Qt::Unchecked);
        }

        // Dates typed while a button's range is on its way: what was typed holds.
        w->findChild<QPushButton*>(QStringLiteral("All"))->click();
        const auto fields = w->findChildren<QDateTimeEdit*>();
        QCOMPARE(fields.size(), 2);
        const TimeRange typed{kStart + 3'600'000, kStart + 7'200'000};
        fields[0]->setDateTime(QDateTime::fromMSecsSinceEpoch(typed.t0, Qt::UTC));
        fields[1]->setDateTime(QDateTime::fromMSecsSinceEpoch(typed.t1, Qt::UTC));
        emit fields[1]->editingFinished();
        QVERIFY(settle(*w));
        QCOMPARE(plot->view().visible(), typed);
    }

    // A name ending .csv, .png or .svg is written as it says; any other, with another
    // extension or none, as the type picked in the Export dialog.
    void export_dialog_type_gives_the_missing_extension()
    {
        auto w = window();
        show(*w, "Battery Volt");
        struct Case {
            int type; // in the dialog's list: CSV, PNG, SVG
            const char* typed;
            const char* written;
            const char* head; // the file's first bytes
        };
        const Case cases[] = {
            {1, "plot", "plot.png", "\x89PNG"},
            {2, "drawing", "drawing.svg", "<?xml"},
            {0, "frames", "frames.csv", "received"},
            {1, "named.svg", "named.svg", "<?xml"},
            {0, "image.PNG", "image.PNG", "\x89PNG"},
            {2, "frames.csv", "frames.csv", "received"},
            {1, "plot.jpg", "plot.jpg", "\x89PNG"},
            {2, "drawing.jpg", "drawing.jpg", "<?xml"},
            {0, "frames.txt", "frames.txt", "received"},
        };
        for (const Case& c : cases) {
            QTemporaryDir out;
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                // As a user picks it: from the top of the list, down to the type.
                auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                QVERIFY(types);
                QTest::keyClick(types, Qt::Key_Home);
                for (int i = 0; i < c.type; ++i)
                    QTest::keyClick(types, Qt::Key_Down);
                dialog->selectFile(out.filePath(QLatin1String(c.typed)));
                QMetaObject::invokeMethod(dialog, "accept");
            });
            QVERIFY(click_export(*w));
            const QStringList made = QDir(out.path()).entryList(QDir::Files);
            QCOMPARE(made, QStringList{QLatin1String(c.written)});
            QFile file(out.filePath(QLatin1String(c.written)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.read(8).startsWith(c.head), c.typed);
        }
    }

    // An empty archive says so until a live source brings its first frames, then no more.
    void no_frames_yet_is_said_only_while_true()
    {
        OwnArchive archive(dir_, "empty.sqlite");
        auto w = archive.window();
        QVERIFY(w);
        QVERIFY2(status_text(*w).contains(QStringLiteral("no frames yet")), qPrintable(status_text(*w)));
        w->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly)->setInterval(20); // the live refresh, sooner than a user waits
        QTest::qWait(100);
        QVERIFY(status_text(*w).contains(QStringLiteral("no frames yet")));
        tavik::testing::add_receptions(archive.path(), tavik::testing::generated_receptions(0, 10, kStart));
        QTRY_VERIFY2(!status_text(*w).contains(QStringLiteral("no frames yet")), qPrintable(status_text(*w)));
    }

    // Frames stored behind those loaded (an old log, another station's earlier reception)
    // come in with the next refresh, as newer ones do.
    void takes_in_frames_stored_behind_those_it_holds()
    {
        OwnArchive archive(dir_, "late.sqlite");
        const auto all = tavik::testing::generated_receptions(0, 600, kStart);
        tavik::testing::add_receptions(archive.path(), {all.begin() + 300, all.end()});
        auto w = archive.window();
        QVERIFY(w);
        show(*w, "Battery Volt");
        HistoryPlot& plot = *w->plot();
        const TimeRange everything{kStart - 86'400'000, kStart + 30LL * 86'400'000};
        QCOMPARE(drawn(plot, "Battery Volt", everything), std::int64_t(300));

        // The pass before, and a frame held heard an hour before it all by another station.
        std::vector<tavik::testing::ArchivedReception> behind(all.begin(), all.begin() + 300);
        tavik::testing::ArchivedReception heard_first = all[450];
        heard_first.station = "G0TAV";
        heard_first.received_at_ms = kStart - 3'600'000;
        behind.push_back(heard_first);
        tavik::testing::add_receptions(archive.path(), behind);
        plot.refresh_newer();
        QVERIFY(settle(*w));
        QCOMPARE(drawn(plot, "Battery Volt", everything), std::int64_t(600));
        const auto around = [](std::int64_t t) { return TimeRange{t - 1000, t + 1000}; };
        QCOMPARE(drawn(plot, "Battery Volt", around(heard_first.received_at_ms)), std::int64_t(1));
        QCOMPARE(drawn(plot, "Battery Volt", around(all[450].received_at_ms)), std::int64_t(0));
    }

    // A view of the newest frames moves on with those that come (the empty archive's day
    // with its first ones); a view further back stays (the next test).
    void a_view_of_the_newest_frames_follows_new_ones()
    {
        OwnArchive archive(dir_, "live.sqlite");
        auto w = archive.window();
        QVERIFY(w);
        show(*w, "Battery Volt");
        HistoryPlot& plot = *w->plot();
        const std::int64_t start = QDateTime::currentMSecsSinceEpoch() + 1000;
        const auto receptions = tavik::testing::generated_receptions(0, 20, start); // 2 s apart
        tavik::testing::add_receptions(archive.path(), {receptions.begin(), receptions.begin() + 10});
        plot.refresh_newer();
        QVERIFY(settle(*w));
        QCOMPARE(drawn(plot, "Battery Volt"), std::int64_t(10));

        const TimeRange newest{receptions[9].received_at_ms - 15'000, receptions[9].received_at_ms + 1000};
        plot.set_visible(newest);
        tavik::testing::add_receptions(archive.path(), {receptions.begin() + 10, receptions.end()});
        plot.refresh_newer();
        QVERIFY(settle(*w));
        const TimeRange moved = plot.view().visible();
        QCOMPARE(moved.span(), newest.span());
        QVERIFY(moved.t0 <= receptions[19].received_at_ms && receptions[19].received_at_ms < moved.t1);
    }

    // Last: it adds receptions to the archive the other tests read.
    void takes_in_newer_receptions_without_losing_the_zoom()
    {
        auto w = window();
        show(*w, "Battery Volt");
        HistoryPlot* plot = w->plot();
        const TimeRange zoom{receptions_[500].received_at_ms, receptions_[900].received_at_ms};
        plot->set_visible(zoom);
        tavik::testing::add_receptions(archive_path(), tavik::testing::generated_receptions(3000, 300, kStart));
        plot->refresh_newer();
        QVERIFY(settle(*w));
        QCOMPARE(plot->view().visible(), zoom);
        plot->set_visible({kStart - 1000, kStart + 30LL * 86'400'000});
        std::int64_t count = 0;
        for (const Column& c : *plot->columns_of(plot_parameter("Battery Volt")->index))
            count += c.count;
        QCOMPARE(count, std::int64_t(3300));

        // Newer receptions, then a second parameter before the next refresh: the one shown
        // before takes them in as well, not only the one read after them.
        tavik::testing::add_receptions(archive_path(), tavik::testing::generated_receptions(3300, 300, kStart));
        show(*w, "BRK Temp");
        plot->refresh_newer();
        QVERIFY(settle(*w));
        for (const char* caption : {"Battery Volt", "BRK Temp"}) {
            count = 0;
            for (const Column& c : *plot->columns_of(plot_parameter(caption)->index))
                count += c.count;
            QVERIFY2(count == 3600, qPrintable(QStringLiteral("%1: %2 frames").arg(QLatin1String(caption)).arg(count)));
        }
    }
};

QTEST_MAIN(TestHistoryWindow)
#include "test_history_window.moc"
