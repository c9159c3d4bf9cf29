/*
 * Builds the history window around a HistoryPlot. The checkable parameter list drives add_series
 * and remove_series, and the range buttons and UTC date fields choose the visible range. The
 * status line relays what the plot signals. Preset ranges are asked through the plot's
 * ArchiveReader under the tag "range", and a typed range drops that request so it cannot land
 * later. Exports run one at a time through PlotExport: images are drawn here and only written
 * there, and a CSV is read there when the source can be copied. A timer calls refresh_newer every
 * five seconds so stored frames keep arriving without touching the zoom.
 */
#include "history_window.h"

#include "time_axis.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QSvgGenerator>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavik::history {

namespace {

// The role under which each list item keeps its parameter's index, beside the text and check state
// Qt keeps under its own roles.
constexpr int kIndexRole = Qt::UserRole + 1;

// Times are milliseconds since the epoch and are always turned into UTC dates here, so the fields
// agree with the "UTC" label whatever the local zone.
QDateTime utc(std::int64_t t)
{
    return QDateTime::fromMSecsSinceEpoch(t, Qt::UTC);
}

} // namespace

// Each extension is tried in turn with case ignored, so "PLOT.PNG" is a PNG; "plot.jpg" or "plot"
// matches none and takes the picked type.
ExportType export_type(const QString& path, ExportType picked)
{
    for (const auto& [extension, type] : {std::pair{QLatin1String(".csv"), ExportType::Csv},
             std::pair{QLatin1String(".png"), ExportType::Png}, std::pair{QLatin1String(".svg"), ExportType::Svg}})
        if (path.endsWith(extension, Qt::CaseInsensitive))
            return type;
    return picked;
}

// n wraps modulo four: n = 4 gives the first colour again.
QColor series_color(int n)
{
    static const QColor colors[] = {QColor(31, 119, 180), QColor(44, 160, 44), QColor(148, 103, 189),
        QColor(140, 86, 75)};
    return colors[static_cast<std::size_t>(n) % 4];
}

HistoryWindow::HistoryWindow(std::unique_ptr<SeriesSource> source, LimitsFile limits, QWidget* parent)
    : QMainWindow(parent), source_(std::move(source)), limits_(std::move(limits))
{
    setWindowTitle(QStringLiteral("TAVIK History"));
    resize(1200, 720);

    list_ = new QListWidget;
    // Each parameter becomes an unchecked, user-checkable item reading "caption [unit]", or just
    // the caption when the unit is empty, with its index stored so parameter_toggled can find it
    // again.
    for (const PlotParameter& p : source_->parameters()) {
        const QString text = p.unit.empty() ? QString::fromStdString(p.caption)
                                            : QStringLiteral("%1 [%2]").arg(QString::fromStdString(p.caption),
                                                  QString::fromStdString(p.unit));
        auto* item = new QListWidgetItem(text, list_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(kIndexRole, p.index);
    }
    list_->setMinimumWidth(210);
    list_->setMaximumWidth(280);

    // Background loading is switched on before set_source, so the plot's archive reads run on its
    // reader instead of blocking the window.
    plot_ = new HistoryPlot;
    plot_->set_background_loading(true);
    plot_->set_source(source_.get());
    plot_->set_limits(&limits_);

    auto* bar = new QHBoxLayout;
    const std::pair<const char*, Preset> presets[] = {{"Last pass", Preset::LastPass}, {"Day", Preset::Day},
        {"Week", Preset::Week}, {"Month", Preset::Month}, {"All", Preset::All}};
    for (const auto& [label, preset] : presets) {
        auto* button = new QPushButton(tr(label));
        // The object name stays the untranslated label, so a button can be found by name whatever
        // text tr gives it.
        button->setObjectName(QString::fromLatin1(label));
        // The init-capture copies the preset, so each button keeps its own after the loop's
        // bindings are gone.
        connect(button, &QPushButton::clicked, this, [this, preset = preset] { choose(preset); });
        bar->addWidget(button);
    }
    bar->addSpacing(12);
    from_ = new QDateTimeEdit;
    to_ = new QDateTimeEdit;
    // editingFinished fires on Enter or when focus leaves, not on each keystroke, so a half-typed
    // date is never applied.
    for (QDateTimeEdit* edit : {from_, to_}) {
        edit->setTimeSpec(Qt::UTC);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        edit->setCalendarPopup(true);
        connect(edit, &QDateTimeEdit::editingFinished, this, &HistoryWindow::range_fields_edited);
    }
    bar->addWidget(new QLabel(tr("From")));
    bar->addWidget(from_);
    bar->addWidget(new QLabel(tr("to")));
    bar->addWidget(to_);
    bar->addWidget(new QLabel(tr("UTC")));
    bar->addStretch(1);
    auto* reset = new QPushButton(tr("Reset"));
    // Reset goes back to the range chosen last, which set_visible keeps while zoomed.
    connect(reset, &QPushButton::clicked, plot_, &HistoryPlot::reset_zoom);
    bar->addWidget(reset);
    export_button_ = new QPushButton(tr("Export…"));
    export_button_->setObjectName(QStringLiteral("Export"));
    connect(export_button_, &QPushButton::clicked, this, &HistoryWindow::export_clicked);
    bar->addWidget(export_button_);
    export_ = new PlotExport(this);
    // Each progress report replaces the status line; the outcome comes later through export_done.
    connect(export_, &PlotExport::progress, this, [this](std::size_t frames, int percent) {
        status(tr("Exporting to %1: %2 % (%3 frames so far)…").arg(export_->path()).arg(percent).arg(frames));
    });
    connect(export_, &PlotExport::finished, this, &HistoryWindow::export_done);

    auto* right = new QWidget;
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bar);
    column->addWidget(plot_, 1);
    auto* split = new QSplitter;
    split->addWidget(list_);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    setCentralWidget(split);
    // File names, server messages and limits.ini lines are shown as they are, never as markup.
    status_ = new QLabel;
    status_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(status_, 1);

    connect(list_, &QListWidget::itemChanged, this, &HistoryWindow::parameter_toggled);
    connect(plot_, &HistoryPlot::visible_range_changed, this, &HistoryWindow::show_range_in_fields);
    connect(plot_, &HistoryPlot::frame_activated, this, &HistoryWindow::frame_activated);
    connect(plot_, &HistoryPlot::problem, this, &HistoryWindow::status);
    connect(plot_, &HistoryPlot::connection_back, this, [this] {
        status(tr("The connection to the archive is back."));
    });
    connect(plot_, &HistoryPlot::series_loaded, this, [this](int index) {
        // The caption is looked up in Parameter_Table by the index the plot reports.
        status(tr("%1 read from the archive.").arg(QLatin1String(Parameter_Table[static_cast<std::size_t>(index)].caption)));
    });
    // A read that takes a moment is told; what the line said before comes back after it,
    // unless an answer said something new meanwhile.
    connect(plot_, &HistoryPlot::slow_read, this, [this](bool on) {
        if (on) {
            before_loading_ = status_->text();
            status(loading_text());
        } else if (status_->text() == loading_text()) {
            status(before_loading_);
        }
    });
    // "No frames yet" holds until a live source brings the first; a failure to read is
    // told by the plot in its place.
    connect(plot_, &HistoryPlot::archive_read, this, [this](bool has_frames) {
        // A first frame clears "no frames yet" whether it is on the line or held behind
        // "Loading…", so slow_read(false) cannot bring it back afterwards.
        if (has_frames && (status_->text() == no_frames_text() || before_loading_ == no_frames_text())) {
            before_loading_.clear();
            if (status_->text() == no_frames_text())
                status(QString());
        }
    });

    choose_export_file = [](QWidget* parent) {
        QFileDialog dialog(parent, tr("Export"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        const QStringList types{tr("CSV of the plotted frames (*.csv)"), tr("PNG image of the plot (*.png)"),
            tr("SVG drawing of the plot (*.svg)")};
        dialog.setNameFilters(types);
        // A name typed without an extension takes that of the type picked: "plot" with the
        // PNG type is plot.png, not a CSV named plot. The dialog adds it, so it also asks
        // before replacing that file.
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        // The filter "PNG image of the plot (*.png)" has "(*." at its last match, and the three
        // characters after it, "png", become the suffix. A translated filter must keep that form
        // with a three-letter extension.
        connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& type) {
            const int star = type.lastIndexOf(QLatin1String("(*."));
            if (star >= 0)
                dialog.setDefaultSuffix(type.mid(star + 3, 3));
        });
        // A cancelled dialog gives an empty path, which export_clicked takes as nothing to do.
        if (dialog.exec() != QDialog::Accepted)
            return ExportChoice{};
        // The selected filter's position in types matches picked[]; indexOf gives -1 when it is
        // not found, which is clamped to 0, CSV.
        const ExportType picked[] = {ExportType::Csv, ExportType::Png, ExportType::Svg};
        return ExportChoice{dialog.selectedFiles().value(0),
            picked[std::max<qsizetype>(0, types.indexOf(dialog.selectedNameFilter()))]};
    };

    // A bad limits line is told once, here.
    QStringList problems;
    for (const LimitsProblem& p : limits_.problems)
        problems << QString::fromStdString(p.text());
    if (!problems.isEmpty()) {
        // Stays in the corner while other messages come and go.
        auto* told = new QLabel(problems.join(QStringLiteral("; ")));
        told->setTextFormat(Qt::PlainText);
        told->setStyleSheet(QStringLiteral("color: #a00000"));
        statusBar()->addPermanentWidget(told);
    }

    // The whole archive is asked for first; the answer comes through the reader, so the plot's
    // range may not be set when the constructor returns.
    choose(Preset::All);

    // A live source adds frames: take them in without touching the zoom.
    refresh_ = new QTimer(this);
    refresh_->setInterval(5000);
    connect(refresh_, &QTimer::timeout, plot_, &HistoryPlot::refresh_newer);
    refresh_->start();
}

// Both go before source_ and limits_, members destroyed only after this body, to which the plot
// holds pointers.
HistoryWindow::~HistoryWindow()
{
    // A running export reads through a copy of the source's connection: stop it first.
    delete export_;
    // The plot holds a pointer to the source: let it go first.
    delete centralWidget();
}

void HistoryWindow::closeEvent(QCloseEvent* event)
{
    // Nobody is left to be told of an export that would end later, and a year of frames
    // takes seconds: it stops, and the file it began goes with it.
    export_->cancel();
    QMainWindow::closeEvent(event);
}

QString HistoryWindow::no_frames_text()
{
    return tr("The archive holds no frames yet.");
}

QString HistoryWindow::loading_text()
{
    return tr("Loading…");
}

void HistoryWindow::status(const QString& text)
{
    status_->setText(text);
}

// The caption must match the table's exactly, case included. Setting the check emits itemChanged,
// so parameter_toggled runs at once and unchecks the item again when the plot refuses it. Reading
// the state back therefore tells whether the series was added.
bool HistoryWindow::show_parameter(const QString& caption)
{
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        const auto index = static_cast<std::size_t>(item->data(kIndexRole).toInt());
        if (caption == QLatin1String(Parameter_Table[index].caption)) {
            item->setCheckState(Qt::Checked);
            return item->checkState() == Qt::Checked;
        }
    }
    return false;
}

void HistoryWindow::parameter_toggled(QListWidgetItem* item)
{
    // An unchecked item removes its series; a checked one is looked up among the source's
    // parameters and ignored when none has its index.
    const int index = item->data(kIndexRole).toInt();
    if (item->checkState() != Qt::Checked) {
        plot_->remove_series(index);
        return;
    }
    const PlotParameter* parameter = nullptr;
    for (const PlotParameter& p : source_->parameters())
        if (p.index == index)
            parameter = &p;
    if (!parameter)
        return;
    // A colour not taken by the others.
    int n = 0;
    for (; n < HistoryPlot::kMaxSeries; ++n) {
        bool taken = false;
        for (int i = 0; i < list_->count(); ++i) {
            QListWidgetItem* other = list_->item(i);
            if (other != item && other->checkState() == Qt::Checked && other->foreground().color() == series_color(n))
                taken = true;
        }
        if (!taken)
            break;
    }
    if (!plot_->add_series(*parameter, series_color(n))) {
        // The check is undone with the list's signals blocked, so parameter_toggled does not run
        // again and remove a series never added.
        const QSignalBlocker block(list_);
        item->setCheckState(Qt::Unchecked);
        status(tr("Up to four parameters at once: clear one first."));
        return;
    }
    // setForeground also emits itemChanged, which would re-enter here and add the series a second
    // time.
    const QSignalBlocker block(list_);
    item->setForeground(series_color(n));
}

void HistoryWindow::choose(Preset preset)
{
    ArchiveReader* reader = plot_->reader();
    if (!reader)
        return;
    // The first callable reads the span, and the pass start when needed, from the source it is
    // given. It returns the work on the widgets as a closure holding copies of those values. The
    // third callable handles a failed read.
    reader->ask(
        QStringLiteral("range"),
        [this, preset](SeriesSource& source) -> ArchiveReader::Answer {
            const auto span = source.span();
            // The start of the last pass is asked only for that preset, and only when the archive
            // has a span at all.
            const auto pass = preset == Preset::LastPass && span ? source.last_pass_start() : std::nullopt;
            return [this, preset, span, pass] {
                plot_->note_span(span);
                std::optional<TimeRange> range = preset_range(preset, span, pass);
                // With no range, for example an empty archive, the plot still gets the 24 hours
                // (86,400,000 ms) before now, and the status says there are no frames.
                if (!range) {
                    status(no_frames_text());
                    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
                    range = TimeRange{now - 86'400'000, now};
                }
                plot_->choose_range(*range);
            };
        },
        [this](const QString& message, bool lost) {
            // A lost connection is noted on the plot, so the next refresh that reaches the archive
            // emits connection_back.
            if (lost)
                plot_->note_connection_lost();
            status(message);
        });
}

void HistoryWindow::show_range_in_fields(TimeRange range)
{
    // The flag makes range_fields_edited return while the fields are being set from the plot's
    // range.
    updating_fields_ = true;
    from_->setDateTime(utc(range.t0));
    to_->setDateTime(utc(range.t1));
    updating_fields_ = false;
}

void HistoryWindow::range_fields_edited()
{
    if (updating_fields_)
        return;
    const std::int64_t a = from_->dateTime().toMSecsSinceEpoch();
    const std::int64_t b = to_->dateTime().toMSecsSinceEpoch();
    // An end equal to the beginning is refused as well.
    if (b <= a) {
        status(tr("The end of the range must come after its beginning."));
        return;
    }
    const TimeRange v = plot_->view().visible();
    // Only whole seconds are compared. A view of 10:00:00.400 to 11:00:00.900 matches fields
    // showing 10:00:00 and 11:00:00, so leaving a field untouched keeps the view's milliseconds.
    if (v.t0 / 1000 == a / 1000 && v.t1 / 1000 == b / 1000)
        return; // the fields show seconds: nothing was changed
    // A range button's answer still on its way would come later and undo what was typed.
    if (ArchiveReader* reader = plot_->reader())
        reader->drop(QStringLiteral("range"));
    plot_->choose_range({a, b});
}

void HistoryWindow::export_clicked()
{
    // With no chooser set, Export does nothing.
    const ExportChoice choice = choose_export_file ? choose_export_file(this) : ExportChoice{};
    if (choice.path.isEmpty())
        return;
    // "plot.jpg" with the PNG type picked is a PNG named so, not 400000 CSV rows.
    const ExportType type = export_type(choice.path, choice.picked);
    if (type == ExportType::Csv)
        export_csv(choice.path);
    else
        export_image(choice.path, type);
}

bool HistoryWindow::exporting() const
{
    return export_->running();
}

bool HistoryWindow::may_export(const QString& path)
{
    // Only one export runs at a time: a second is refused with a message naming both files.
    if (!export_->running())
        return true;
    status(tr("Still exporting to %1: %2 waits until that one is done.").arg(export_->path(), path));
    return false;
}

bool HistoryWindow::export_csv(const QString& path)
{
    const auto parameters = plot_->series();
    if (parameters.empty()) {
        status(tr("Nothing to export: choose a parameter first."));
        return false;
    }
    if (!may_export(path))
        return false;
    // The range is taken once, at the start: zooming during the export does not change what is
    // written.
    const TimeRange range = plot_->view().visible();
    if (!export_->start_csv(source_->copier(), parameters, range, path)) {
        // A source that cannot be copied is read here, as the plot reads it then.
        const std::atomic<bool> never{false};
        // The flag is never set, so nothing can cancel this run; it finishes before returning and
        // reports through export_done as a threaded one would.
        export_done(write_csv(*source_, parameters, range, path, never, nullptr));
        return true;
    }
    // The button stays disabled until export_done.
    export_button_->setEnabled(false);
    status(tr("Exporting to %1…").arg(path));
    return true;
}

bool HistoryWindow::export_image(const QString& path)
{
    // ".svg" in any case means SVG; every other name means PNG.
    return export_image(path, path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive) ? ExportType::Svg : ExportType::Png);
}

bool HistoryWindow::export_image(const QString& path, ExportType type)
{
    if (!may_export(path))
        return false;
    // Drawn here, where widgets are; encoded and written on the export's thread.
    bool started = false;
    // The SVG is drawn into a byte buffer at the plot's size with a matching view box, so the
    // export only has to write the bytes.
    if (type == ExportType::Svg) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(plot_->size());
        svg.setViewBox(QRect(QPoint(0, 0), plot_->size()));
        svg.setTitle(windowTitle());
        QPainter painter;
        if (!painter.begin(&svg)) {
            status(tr("Export failed: the plot could not be drawn as SVG."));
            return false;
        }
        plot_->render(&painter);
        painter.end();
        started = export_->start_bytes(bytes, path);
    } else {
        // The image is sized in device pixels, 1600×1000 for an 800×500 plot at ratio 2, and told
        // that ratio, so render draws at the logical size with full detail.
        QImage image(plot_->size() * plot_->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(plot_->devicePixelRatioF());
        plot_->render(&image);
        started = export_->start_image(image, path);
    }
    // Only a started export disables the button and says so; a refused start returns false without
    // touching either.
    if (started) {
        export_button_->setEnabled(false);
        status(tr("Exporting to %1…").arg(path));
    }
    return started;
}

void HistoryWindow::export_done(const ExportOutcome& outcome)
{
    // It serves threaded and in-place exports alike: it re-enables Export and passes the outcome
    // to the status line and export_finished.
    export_button_->setEnabled(true);
    status(outcome.message);
    emit export_finished(outcome.ok, outcome.message);
}

} // namespace tavik::history
