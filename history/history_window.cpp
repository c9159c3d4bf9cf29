#include "history_window.h"

#include "time_axis.h"

#include <QDateTimeEdit>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QStatusBar>
#include <QSvgGenerator>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tavik::history {

namespace {

constexpr int kIndexRole = Qt::UserRole + 1;

QString csv_field(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QDateTime utc(std::int64_t t)
{
    return QDateTime::fromMSecsSinceEpoch(t, Qt::UTC);
}

} // namespace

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

    plot_ = new HistoryPlot;
    plot_->set_background_loading(true);
    plot_->set_source(source_.get());
    plot_->set_limits(&limits_);

    auto* bar = new QHBoxLayout;
    const std::pair<const char*, Preset> presets[] = {{"Last pass", Preset::LastPass}, {"Day", Preset::Day},
        {"Week", Preset::Week}, {"Month", Preset::Month}, {"All", Preset::All}};
    for (const auto& [label, preset] : presets) {
        auto* button = new QPushButton(tr(label));
        button->setObjectName(QString::fromLatin1(label));
        connect(button, &QPushButton::clicked, this, [this, preset = preset] { choose(preset); });
        bar->addWidget(button);
    }
    bar->addSpacing(12);
    from_ = new QDateTimeEdit;
    to_ = new QDateTimeEdit;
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
    connect(reset, &QPushButton::clicked, plot_, &HistoryPlot::reset_zoom);
    bar->addWidget(reset);
    auto* exporter = new QPushButton(tr("Export…"));
    exporter->setObjectName(QStringLiteral("Export"));
    connect(exporter, &QPushButton::clicked, this, &HistoryWindow::export_clicked);
    bar->addWidget(exporter);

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
    status_ = new QLabel;
    statusBar()->addWidget(status_, 1);

    connect(list_, &QListWidget::itemChanged, this, &HistoryWindow::parameter_toggled);
    connect(plot_, &HistoryPlot::visible_range_changed, this, &HistoryWindow::show_range_in_fields);
    connect(plot_, &HistoryPlot::frame_activated, this, &HistoryWindow::frame_activated);
    connect(plot_, &HistoryPlot::problem, this, &HistoryWindow::status);
    connect(plot_, &HistoryPlot::series_loaded, this, [this](int index) {
        status(tr("%1 read from the archive.").arg(QLatin1String(Parameter_Table[static_cast<std::size_t>(index)].caption)));
    });

    choose_export_file = [](QWidget* parent) {
        QFileDialog dialog(parent, tr("Export"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters({tr("CSV of the plotted frames (*.csv)"), tr("PNG image of the plot (*.png)"),
            tr("SVG drawing of the plot (*.svg)")});
        // A name typed without an extension takes that of the type picked, which Export goes
        // by: "plot" with the PNG type is plot.png, not a CSV named plot. The dialog adds it,
        // so it also asks before replacing that file.
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& type) {
            const int star = type.lastIndexOf(QLatin1String("(*."));
            if (star >= 0)
                dialog.setDefaultSuffix(type.mid(star + 3, 3));
        });
        if (dialog.exec() != QDialog::Accepted)
            return QString();
        return dialog.selectedFiles().value(0);
    };

    // A bad limits line is told once, here.
    QStringList problems;
    for (const LimitsProblem& p : limits_.problems)
        problems << QString::fromStdString(p.text());
    if (!problems.isEmpty()) {
        // Stays in the corner while other messages come and go.
        auto* told = new QLabel(problems.join(QStringLiteral("; ")));
        told->setStyleSheet(QStringLiteral("color: #a00000"));
        statusBar()->addPermanentWidget(told);
    }

    choose(Preset::All);

    // A live source adds frames: take them in without touching the zoom.
    refresh_ = new QTimer(this);
    refresh_->setInterval(5000);
    connect(refresh_, &QTimer::timeout, this, [this] {
        plot_->refresh_newer();
        // "No frames yet" holds until a live source brings the first; a failure to read is
        // told by the plot in its place.
        if (status_->text() == no_frames_text()) {
            try {
                if (source_->span())
                    status(QString());
            } catch (const SourceError&) {
            }
        }
    });
    refresh_->start();
}

HistoryWindow::~HistoryWindow()
{
    // The plot holds a pointer to the source: let it go first.
    delete centralWidget();
}

QString HistoryWindow::no_frames_text()
{
    return tr("The archive holds no frames yet.");
}

void HistoryWindow::status(const QString& text)
{
    status_->setText(text);
}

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
        const QSignalBlocker block(list_);
        item->setCheckState(Qt::Unchecked);
        status(tr("Up to four parameters at once: clear one first."));
        return;
    }
    const QSignalBlocker block(list_);
    item->setForeground(series_color(n));
}

void HistoryWindow::choose(Preset preset)
{
    std::optional<TimeRange> range;
    try {
        const auto span = source_->span();
        const auto pass = preset == Preset::LastPass ? source_->last_pass_start() : std::nullopt;
        range = preset_range(preset, span, pass);
    } catch (const SourceError& e) {
        status(QString::fromStdString(e.what()));
        return;
    }
    if (!range) {
        status(no_frames_text());
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        range = TimeRange{now - 86'400'000, now};
    }
    plot_->choose_range(*range);
}

void HistoryWindow::show_range_in_fields(TimeRange range)
{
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
    if (b <= a) {
        status(tr("The end of the range must come after its beginning."));
        return;
    }
    const TimeRange v = plot_->view().visible();
    if (v.t0 / 1000 == a / 1000 && v.t1 / 1000 == b / 1000)
        return; // the fields show seconds: nothing was changed
    plot_->choose_range({a, b});
}

void HistoryWindow::export_clicked()
{
    const QString path = choose_export_file ? choose_export_file(this) : QString();
    if (path.isEmpty())
        return;
    if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive))
        export_image(path);
    else
        export_csv(path);
}

bool HistoryWindow::export_csv(const QString& path)
{
    const auto parameters = plot_->series();
    if (parameters.empty()) {
        status(tr("Nothing to export: choose a parameter first."));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        status(tr("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    QByteArray text = "received_at,station";
    for (const PlotParameter* p : parameters) {
        const QString header = p->unit.empty() ? QString::fromStdString(p->caption)
                                               : QStringLiteral("%1 [%2]").arg(QString::fromStdString(p->caption),
                                                     QString::fromStdString(p->unit));
        text += ',' + csv_field(header).toUtf8();
    }
    text += "\r\n";
    std::size_t count = 0;
    try {
        source_->rows(parameters, plot_->view().visible(), [&](const ExportRow& row) {
            text += iso_utc(row.received_at_ms).c_str();
            text += ',' + csv_field(QString::fromStdString(row.station)).toUtf8();
            for (double v : row.values) {
                text += ',';
                if (!std::isnan(v))
                    text += value_text(v).c_str();
            }
            text += "\r\n";
            ++count;
            if (text.size() > (1 << 20)) {
                file.write(text);
                text.clear();
            }
        });
    } catch (const SourceError& e) {
        file.cancelWriting();
        status(QString::fromStdString(e.what()));
        return false;
    }
    file.write(text);
    if (!file.commit()) {
        status(tr("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    status((count == 1 ? tr("1 frame written to %1") : tr("%1 frames written to %2").arg(count)).arg(path));
    return true;
}

bool HistoryWindow::export_image(const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        status(tr("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    bool written = false;
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(plot_->size());
        svg.setViewBox(QRect(QPoint(0, 0), plot_->size()));
        svg.setTitle(windowTitle());
        QPainter painter;
        written = painter.begin(&svg);
        if (written) {
            plot_->render(&painter);
            written = painter.end();
        }
    } else {
        QImage image(plot_->size() * plot_->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(plot_->devicePixelRatioF());
        plot_->render(&image);
        written = image.save(&file, "PNG");
    }
    if (!written || !file.commit()) {
        status(tr("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    status(tr("Plot written to %1").arg(path));
    return true;
}

} // namespace tavik::history
