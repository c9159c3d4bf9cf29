// bench_history: the history plot over a generated archive of 1,000,000 frames over a
// year (made on the first run beside this program, about two minutes, then kept).
//   BM_FullRangeFirstPlot  choosing one parameter until its whole year is drawn (<= 300 ms),
//                          from the hourly summary while the frames load behind, both read
//                          on the plot's reader thread
//   BM_FullRangeLoaded     the same until every frame of the year is in memory
//   BM_LastPassFirstPlot   choosing one parameter with the last pass shown, until drawn
//   BM_ZoomPanRedraw       100 wheel, key and drag steps: median (<= 16 ms) and worst (<= 33 ms)
//   BM_MemoryFourParameters resident memory with four parameters of the year loaded (< 200 MB)
//   BM_FullRangeWindowGaps the window choosing "All" and one parameter until its year is in
//                          memory: the longest wait of the window's event loop meanwhile
//   BM_ExportYearCsv       the year exported as CSV: the longest event-loop gap meanwhile,
//                          on the window's thread (before) and on the export's own (now)
//   BM_ExportYearPng       the same for the plot of the year as PNG
// Each but the exports again as _Postgres on a throwaway PostgreSQL server on 127.0.0.1,
// filled with the same year on every run (several minutes), when PostgreSQL is installed.
#include "event_loop_gaps.h"
#include "archive_location.h"
#include "connect_options.h"
#include "generated_archive.h"
#include "history_window.h"
#include "history_plot.h"
#include "postgres_cluster.h"
#include "resident_memory.h"
#include "schema.h"
#include "sql_series_source.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTimer>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

using namespace tavik::history;

namespace {

// Named by the schema version: an archive made by an older program (without the hourly
// summary, say) is not measured in place of the current one.
QString archive_path()
{
    return QStringLiteral(TAVIK_BENCH_ARCHIVE "-schema%1.sqlite").arg(tavik::archive::kSchemaVersion);
}

enum class Engine { Sqlite, Postgres };

struct Prepared {
    bool ok = false;
    QString error;
    std::string location; // PostgreSQL: the database's URL
};

Prepared& prepared(Engine engine)
{
    if (engine == Engine::Postgres) {
        static Prepared p = [] {
            Prepared r;
            try {
                // TAVIK_BENCH_POSTGRES names a database to use instead, filled on the first run
                // and kept: a server of one's own, looked at between runs.
                const char* given = std::getenv("TAVIK_BENCH_POSTGRES");
                if (given) {
                    r.location = given;
                } else {
                    static tavik::testing::PostgresCluster cluster;
                    r.location = cluster.url(cluster.create_database());
                }
                tavik::archive::Archive archive(r.location, tavik::archive::Archive::Mode::CreateOrOpen);
                if (archive.stats().frames == 0) {
                    tavik::bench::fill_generated_archive(archive, 1'000'000);
                    archive.run("VACUUM ANALYZE", "analysing the generated archive");
                }
                r.ok = true;
            } catch (const std::exception& e) {
                r.error = QString::fromLocal8Bit(e.what());
            }
            return r;
        }();
        return p;
    }
    static Prepared p = [] {
        Prepared r;
        r.ok = tavik::bench::ensure_generated_archive(archive_path(), 1'000'000, r.error);
        return r;
    }();
    return p;
}

// Read only, as the history window opens it.
QSqlDatabase open_archive(const QString& name, Engine engine)
{
    if (engine == Engine::Postgres) {
        const auto location = tavik::archive::parse_location(prepared(engine).location);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QString::fromStdString(location.host));
        db.setPort(location.port);
        db.setUserName(QString::fromStdString(location.user));
        db.setDatabaseName(QString::fromStdString(location.database));
        db.setConnectOptions(QString::fromStdString(tavik::archive::archive_connect_options(location)));
        db.open();
        return db;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(archive_path());
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    db.open();
    return db;
}

void draw(HistoryPlot& plot, QImage& image)
{
    plot.render(&image);
}

// CPU time of this thread: on a shared machine the wall clock also counts the time the
// scheduler gave to other programs.
double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Turns the event loop, waiting for events rather than spinning (the window thread's CPU
// time is measured), until done or timeout_ms have passed.
template <class Done>
void turn_until(const Done& done, double timeout_ms)
{
    const auto start = std::chrono::steady_clock::now();
    QTimer wake; // a turn now and then, to look at the clock
    wake.start(20);
    while (!done() && ms_since(start) < timeout_ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// False, with the benchmark skipped, when the archive could not be made.
bool archive_ready(benchmark::State& state, Engine engine)
{
    if (!prepared(engine).ok)
        state.SkipWithError(qPrintable(prepared(engine).error));
    return prepared(engine).ok;
}

const QSize kPlotSize(1200, 700);

// A plot of the generated archive as the window makes one, on a connection of its own.
// The source, made first, goes last and takes the connection with it; the plot's reader
// reads through a copy of it on its own thread.
struct ArchivePlot {
    SqlSeriesSource source;
    HistoryPlot plot;

    ArchivePlot(const QString& connection, Engine engine, bool background_loading = false)
        : source(open_archive(connection, engine), true)
    {
        plot.resize(kPlotSize);
        plot.set_background_loading(background_loading);
        plot.set_source(&source);
    }
};

} // namespace

// What the window does on "All": the year is drawn from the archive's hourly summary at
// once, while the frames themselves load in slices on a thread of their own.
static void BM_FullRangeFirstPlot(benchmark::State& state, Engine engine)
{
    if (!archive_ready(state, engine))
        return;
    QImage image(kPlotSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = thread_cpu_ms();
        {
            ArchivePlot a(QStringLiteral("first"), engine, true);
            HistoryPlot& plot = a.plot;
            plot.choose_range(*preset_range(Preset::All, a.source.span()));
            plot.add_series(*plot_parameter("Battery Volt"), Qt::blue);
            // The whole year, not the first slice of it: read on the plot's reader thread,
            // drawn when it comes.
            const auto* columns = plot.columns_of(plot_parameter("Battery Volt")->index);
            const int width = plot.plot_rect().width();
            const auto whole = [&] {
                return !columns->empty() && columns->front().x <= width / 20 && columns->back().x >= width - width / 20;
            };
            turn_until(whole, 30'000);
            draw(plot, image);
            state.SetIterationTime(ms_since(start) / 1000.0);
            state.counters["cpu_ms"] = thread_cpu_ms() - cpu_start;
            if (!whole())
                state.SkipWithError("the year was not drawn whole");
        }
    }
}

// The same until every frame of the year is in memory, from where zoom and pan draw.
static void BM_FullRangeLoaded(benchmark::State& state, Engine engine)
{
    if (!archive_ready(state, engine))
        return;
    QImage image(kPlotSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        {
            ArchivePlot a(QStringLiteral("loaded"), engine, true);
            HistoryPlot& plot = a.plot;
            plot.choose_range(*preset_range(Preset::All, a.source.span()));
            const auto start = std::chrono::steady_clock::now();
            plot.add_series(*plot_parameter("Battery Volt"), Qt::blue);
            while (plot.loading() && ms_since(start) < 60'000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            draw(plot, image);
            state.SetIterationTime(ms_since(start) / 1000.0);
        }
    }
}

// What the window does: the last pass is read on its own and drawn while the whole year
// loads on a thread of its own.
static void BM_LastPassFirstPlot(benchmark::State& state, Engine engine)
{
    if (!archive_ready(state, engine))
        return;
    QImage image(kPlotSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        {
            ArchivePlot a(QStringLiteral("pass"), engine, true);
            HistoryPlot& plot = a.plot;
            const auto start = std::chrono::steady_clock::now();
            plot.choose_range(*preset_range(Preset::LastPass, a.source.span(), a.source.last_pass_start()));
            plot.add_series(*plot_parameter("Battery Volt"), Qt::blue);
            const auto* columns = plot.columns_of(plot_parameter("Battery Volt")->index);
            turn_until([&] { return !columns->empty(); }, 30'000);
            draw(plot, image);
            state.SetIterationTime(ms_since(start) / 1000.0);
            if (columns->empty())
                state.SkipWithError("the last pass was not drawn");
        }
    }
}

static void BM_ZoomPanRedraw(benchmark::State& state, Engine engine)
{
    if (!archive_ready(state, engine))
        return;
    QImage image(kPlotSize, QImage::Format_ARGB32_Premultiplied);
    {
        ArchivePlot a(QStringLiteral("zoom"), engine);
        HistoryPlot& plot = a.plot;
        plot.choose_range(*preset_range(Preset::All, a.source.span()));
        plot.add_series(*plot_parameter("Battery Volt"), Qt::blue);
        draw(plot, image);
        for (auto _ : state) {
            // 100 steps as a user takes them: wheel in towards a day, drag along, wheel out.
            std::vector<double> times;
            std::vector<double> cpu;
            for (int step = 0; step < 100; ++step) {
                const auto start = std::chrono::steady_clock::now();
                const double cpu_start = thread_cpu_ms();
                if (step < 30)
                    plot.view().zoom(0.8, 0.6);
                else if (step < 70)
                    plot.view().pan(step % 2 ? 0.05 : -0.03);
                else
                    plot.view().zoom(1.25, 0.4);
                plot.set_visible(plot.view().visible());
                draw(plot, image);
                times.push_back(ms_since(start));
                cpu.push_back(thread_cpu_ms() - cpu_start);
            }
            std::sort(times.begin(), times.end());
            std::sort(cpu.begin(), cpu.end());
            state.counters["worst_cpu_ms"] = cpu.back();
            const double median = (times[49] + times[50]) / 2;
            state.SetIterationTime(median / 1000.0);
            state.counters["median_ms"] = median;
            state.counters["worst_ms"] = times.back();
        }
    }
}

static void BM_MemoryFourParameters(benchmark::State& state, Engine engine)
{
    if (!archive_ready(state, engine))
        return;
    QImage image(kPlotSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        {
            ArchivePlot a(QStringLiteral("memory"), engine);
            HistoryPlot& plot = a.plot;
            plot.choose_range(*preset_range(Preset::All, a.source.span()));
            int n = 0;
            for (const char* caption : {"Battery Volt", "BRK Temp", "Tot Generated Pwr", "Charge Level"})
                plot.add_series(*plot_parameter(caption), QColor::fromHsv(90 * n++, 200, 200));
            draw(plot, image);
            state.counters["rss_MiB"] = tavik::testing::resident_mib();
        }
    }
}

// "All" and a parameter ticked in the window, until every frame of the year is in memory:
// the longest the window's thread is busy between two turns of its event loop (a
// keystroke or a repaint waits that long), by its own CPU time and by the clock.
static void BM_FullRangeWindowGaps(benchmark::State& state, Engine engine)
{
    if (!archive_ready(state, engine))
        return;
    for (auto _ : state) {
        HistoryWindow w(std::make_unique<SqlSeriesSource>(open_archive(QStringLiteral("gaps"), engine), true), LimitsFile{});
        w.resize(1200, 720);
        w.show();
        auto start = std::chrono::steady_clock::now();
        while (w.plot()->loading() && ms_since(start) < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EventLoopGaps gaps;
        gaps.start();
        start = std::chrono::steady_clock::now();
        w.choose(Preset::All);
        w.show_parameter(QStringLiteral("Battery Volt"));
        const auto* columns = w.plot()->columns_of(plot_parameter("Battery Volt")->index);
        while ((w.plot()->loading() || !columns || columns->empty()) && ms_since(start) < 120'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            columns = w.plot()->columns_of(plot_parameter("Battery Volt")->index);
        }
        gaps.note();
        state.SetIterationTime(gaps.elapsed_seconds());
        gaps.report(state);
        if (w.plot()->loading() || !columns || columns->empty())
            state.SkipWithError("the year did not load");
    }
}

namespace {

void register_all(Engine engine, const std::string& suffix)
{
    benchmark::RegisterBenchmark((std::string("BM_FullRangeFirstPlot") + suffix).c_str(), BM_FullRangeFirstPlot, engine)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((std::string("BM_FullRangeLoaded") + suffix).c_str(), BM_FullRangeLoaded, engine)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((std::string("BM_LastPassFirstPlot") + suffix).c_str(), BM_LastPassFirstPlot, engine)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((std::string("BM_ZoomPanRedraw") + suffix).c_str(), BM_ZoomPanRedraw, engine)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark((std::string("BM_FullRangeWindowGaps") + suffix).c_str(), BM_FullRangeWindowGaps, engine)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark((std::string("BM_MemoryFourParameters") + suffix).c_str(), BM_MemoryFourParameters, engine)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

} // namespace

namespace {

// The archive source as it is, except that it cannot be copied: the window then writes an
// export on its own thread, as every export was written before it had a thread of its own.
class UncopiedSource : public SeriesSource {
public:
    explicit UncopiedSource(std::unique_ptr<SeriesSource> inner) : inner_(std::move(inner)) {}
    std::optional<TimeRange> span() override { return inner_->span(); }
    std::optional<std::int64_t> last_pass_start() override { return inner_->last_pass_start(); }
    std::int64_t reception_mark() override { return inner_->reception_mark(); }
    std::optional<std::int64_t> earliest_change_since(std::int64_t mark) override
    {
        return inner_->earliest_change_since(mark);
    }
    std::vector<Column> reduced(const PlotParameter& p, TimeRange r, int width) override
    {
        return inner_->reduced(p, r, width);
    }
    std::optional<std::vector<Sample>> samples(const PlotParameter& p, TimeRange r, std::size_t max_count) override
    {
        return inner_->samples(p, r, max_count);
    }
    std::vector<Sample> points_near(const PlotParameter& p, std::int64_t t, std::int64_t half, int limit) override
    {
        return inner_->points_near(p, t, half, limit);
    }
    std::optional<FrameInfo> frame(std::int64_t id) override { return inner_->frame(id); }
    void rows(const std::vector<const PlotParameter*>& parameters, TimeRange range,
        const std::function<void(const ExportRow&)>& row) override
    {
        inner_->rows(parameters, range, row);
    }

private:
    std::unique_ptr<SeriesSource> inner_;
};

// The window on the year with Battery Volt loaded and the whole year shown.
std::unique_ptr<HistoryWindow> year_window(const QString& connection, bool own_thread)
{
    std::unique_ptr<SeriesSource> source = std::make_unique<SqlSeriesSource>(open_archive(connection, Engine::Sqlite), true);
    if (!own_thread)
        source = std::make_unique<UncopiedSource>(std::move(source));
    auto w = std::make_unique<HistoryWindow>(std::move(source), LimitsFile{});
    w->resize(1200, 720);
    w->show();
    w->choose(Preset::All);
    w->show_parameter(QStringLiteral("Battery Volt"));
    const auto start = std::chrono::steady_clock::now();
    while (w->plot()->loading() && ms_since(start) < 60'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return w;
}

// Runs export (a call that starts it) and turns the event loop until it is done: the
// longest gap between two turns meanwhile.
void measure_export_gaps(benchmark::State& state, HistoryWindow& w, const std::function<bool()>& export_)
{
    std::optional<bool> finished;
    const auto connection = QObject::connect(&w, &HistoryWindow::export_finished, [&](bool ok) { finished = ok; });
    EventLoopGaps gaps;
    gaps.start();
    if (!export_()) {
        state.SkipWithError("the export did not start");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    while (!finished && ms_since(start) < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    gaps.note();
    QObject::disconnect(connection);
    state.SetIterationTime(gaps.elapsed_seconds());
    gaps.report(state);
    if (!finished || !*finished)
        state.SkipWithError("the export did not finish");
}

} // namespace

// File > Export… of the whole year as CSV (1,000,000 frames), until the file is written:
// the longest wait of the window's event loop (a keystroke, a zoom, a repaint) meanwhile.
// own_thread:0 writes it on the window's thread, as it was before exports had a thread of
// their own; own_thread:1 is what the window does.
static void BM_ExportYearCsv(benchmark::State& state)
{
    if (!archive_ready(state, Engine::Sqlite))
        return;
    const bool own_thread = state.range(0) != 0;
    const QString csv = QStringLiteral(TAVIK_BENCH_ARCHIVE "-export.csv");
    for (auto _ : state) {
        auto w = year_window(QStringLiteral("export-%1").arg(own_thread), own_thread);
        measure_export_gaps(state, *w, [&] { return w->export_csv(csv); });
        QFile file(csv);
        state.counters["MiB"] = file.size() / 1048576.0;
        file.remove();
    }
}
BENCHMARK(BM_ExportYearCsv)->ArgName("own_thread")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The same for the plot of the year as PNG. own_thread:0 draws, encodes and writes it on the
// window's thread as it was before; own_thread:1 is what the window does (draws there,
// encodes and writes on the export's thread).
static void BM_ExportYearPng(benchmark::State& state)
{
    if (!archive_ready(state, Engine::Sqlite))
        return;
    const bool own_thread = state.range(0) != 0;
    const QString png = QStringLiteral(TAVIK_BENCH_ARCHIVE "-export.png");
    for (auto _ : state) {
        auto w = year_window(QStringLiteral("png-%1").arg(own_thread), true);
        if (own_thread) {
            measure_export_gaps(state, *w, [&] { return w->export_image(png); });
        } else {
            EventLoopGaps gaps;
            gaps.start();
            QCoreApplication::processEvents();
            QImage image(w->plot()->size(), QImage::Format_ARGB32_Premultiplied);
            w->plot()->render(&image);
            QSaveFile file(png);
            const bool ok = file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
            gaps.note();
            state.SetIterationTime(gaps.elapsed_seconds());
            gaps.report(state);
            if (!ok)
                state.SkipWithError("the PNG was not written");
        }
        QFile::remove(png);
    }
}
BENCHMARK(BM_ExportYearPng)->ArgName("own_thread")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    register_all(Engine::Sqlite, "");
    if (tavik::testing::PostgresCluster::installed())
        register_all(Engine::Postgres, "_Postgres");
    else
        std::fprintf(stderr, "bench_history: PostgreSQL is not installed (no initdb under /usr/lib/postgresql);"
                             " the _Postgres runs are left out\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
