/*
 * Builds the Receive menu and its source dialogs, remembers the last address in conf.ini, and
 * turns live receptions into timestamped hex lines in the form's input box. start() parses the
 * address, creates a receive::Source and connects its signals; take() queues each reception's line
 * and passes the reception on to the archiver. flush(), run by a short single-shot timer, merges
 * the queued lines into the box and trims old frame lines. The status line (Text7) carries the
 * frame count and source state, with any archive failure kept as a prefix that the archiver's
 * failed and recovered signals add and remove.
 */
#include "receive_menu.h"

#include "reception_archiver.h"
#include "sqlite_side_files.h"

#include "config_file.h"
#include "file_source.h"
#include "form1.h"
#include "hex_digits.h"
#include "input_parser.h"
#include "record_scroll_bar.h"
#include "source.h"
#include "text_box.h"
#include "time_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QStandardPaths>

#include <optional>
#include <stdexcept>

namespace tavik {
namespace {

// The conf.ini key that start() writes the last address under and ask() reads back.
const QString kSettingKey = QStringLiteral("RECEIVE_SOURCE");

QString read_text(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file, or one over 1 MiB, reads as empty text.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return {};
    return QString::fromUtf8(file.readAll());
}

// The file's bytes; nothing when it is there but cannot be read whole (the settings reader
// ignores such a file, and it is no file of ours to replace).
std::optional<QByteArray> read_settings_bytes(const QString& path)
{
    QFile file(path);
    // A missing file counts as empty, so the setting goes into a new file.
    if (!file.exists())
        return QByteArray();
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reading one byte past the limit tells an oversized file from one exactly at the limit
    // without reading all of it.
    const QByteArray bytes = file.read(kMaxConfigFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > qsizetype(kMaxConfigFileBytes))
        return std::nullopt;
    return bytes;
}

void remember_source(const QString& address)
{
    const QString path = receive_settings_path();
    const std::optional<QByteArray> before = read_settings_bytes(path);
    if (!before)
        return; // not remembered; receiving goes on
    // Bytes in, bytes out: the user's other lines keep theirs, 8-bit text included. The
    // address goes in as UTF-8; one that would not read back is not remembered.
    const std::optional<std::string> text =
        config_text_with_value(std::string_view(before->constData(), static_cast<std::size_t>(before->size())),
                               kSettingKey.toStdString(), address.toStdString());
    if (!text)
        return;
    // On first use the config folder may not exist yet; mkpath creates it and succeeds when it
    // already exists.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the settings only on commit, so a failed
    // write leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(text->data(), static_cast<qint64>(text->size()));
    file.commit();
}

// The constructor's names array is indexed by these values and its loop runs from Serial to
// LogFile, so their order must match the menu entries.
enum Kind { Serial, Kiss, Mqtt, LogFile };

} // namespace

bool is_frame_line(const QString& line)
{
    // The line parser works on bytes, so the line is converted to Latin-1 before recognise_line
    // sees it.
    const QByteArray bytes = line.toLatin1();
    return recognise_line(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))).form
           != LineForm::None;
}

QStringList with_newest_frame_lines(QStringList lines, const QStringList& added, int keep)
{
    // Trailing empty lines go first, so appending leaves no blank line between the old text and
    // the new frames.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    lines += added;
    int frames = 0;
    for (const QString& line : lines)
        frames += is_frame_line(line) ? 1 : 0;
    // Lines are dropped from the top until the frame count reaches keep, along with any non-frame
    // lines before the last dropped frame. For example, with keep 100 and 102 frame lines,
    // everything up to and including the second frame line goes.
    int drop = 0;
    while (frames > keep && drop < lines.size()) {
        if (is_frame_line(lines[drop]))
            --frames;
        ++drop;
    }
    return lines.mid(drop);
}

QString received_frame_line(const Reception& reception)
{
    // The double modulo keeps the time of day positive for negative times: -1000 ms gives
    // 86399000, shown as 23:59:59.
    const std::int64_t day_ms = ((reception.received_at_ms % 86400000) + 86400000) % 86400000;
    const int seconds = static_cast<int>(day_ms / 1000);
    // Each field is zero-padded to two digits; 3725 seconds gives 01:02:05.
    QString line = QStringLiteral("%1:%2:%3 ")
                       .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                       .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    // Each frame byte becomes two digits from kHexDigits, high nibble first, with no separator
    // between bytes.
    for (int i = 0; i < kFrameLength; ++i) {
        line += QLatin1Char(kHexDigits[reception.frame.data()[i] >> 4]);
        line += QLatin1Char(kHexDigits[reception.frame.data()[i] & 0xF]);
    }
    return line;
}

QString receive_settings_path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tavik/conf.ini");
}

QString config_value(const QString& text, const QString& key)
{
    // The text goes to config_text_value as UTF-8 bytes; a missing key and an empty value both
    // give an empty QString.
    const std::optional<std::string> value = config_text_value(text.toUtf8().toStdString(), key.toStdString());
    return value ? QString::fromStdString(*value) : QString();
}

ReceiveMenu::ReceiveMenu(Form1* form, QMenuBar* bar) : QObject(form), form_(form)
{
    setObjectName(QStringLiteral("ReceiveMenu"));
    QMenu* menu = bar->addMenu(QStringLiteral("Receive"));
    menu->setObjectName(QStringLiteral("MnuReceive"));
    const QString names[] = {QStringLiteral("Serial port…"), QStringLiteral("KISS TNC…"), QStringLiteral("MQTT broker…"),
                             QStringLiteral("Log file…")};
    // Each action captures its own kind, so the menu entry decides which dialog ask() builds.
    for (int kind = Serial; kind <= LogFile; ++kind)
        connect(menu->addAction(names[kind]), &QAction::triggered, this, [this, kind] { ask(kind); });
    menu->addSeparator();
    stop_action_ = menu->addAction(QStringLiteral("Stop"));
    stop_action_->setEnabled(false);
    connect(stop_action_, &QAction::triggered, this, &ReceiveMenu::stop);
    // The single-shot timer starts with the first pending frame and later frames do not restart
    // it, so lines reach the box at most kBatchMs after the first one arrived.
    batch_timer_.setSingleShot(true);
    batch_timer_.setInterval(kBatchMs);
    connect(&batch_timer_, &QTimer::timeout, this, &ReceiveMenu::flush);
    // The archiver asks the form for its location only when it first stores a batch, so the
    // location in force then is used.
    archiver_ = new ReceptionArchiver([form] { return form->archive_location(); }, this);
    connect(this, &ReceiveMenu::received, archiver_, &ReceptionArchiver::add);
    connect(archiver_, &ReceptionArchiver::failed, this, [this](const QString& message) {
        // The old prefix is stripped before archive_problem_ changes, because the prefix is built
        // from it and would no longer match afterwards.
        const QString status = without_archive_problem(form_->Text7()->text());
        archive_problem_ = message;
        form_->Text7()->setText(with_archive_problem(status));
    });
    connect(archiver_, &ReceptionArchiver::recovered, this, [this] {
        // Stripped while archive_problem_ still holds the old message, then cleared so later
        // status lines carry no prefix.
        const QString status = without_archive_problem(form_->Text7()->text());
        archive_problem_.clear();
        form_->Text7()->setText(status);
    });
}

ReceiveMenu::~ReceiveMenu() = default;

bool ReceiveMenu::start(const QString& address)
{
    // Any running source is stopped first, which flushes its pending lines and archiver batch and
    // writes its Stopped summary.
    stop();
    // The count is the new source's from here: one that cannot start received nothing.
    frames_ = 0;
    state_.clear();
    const receive::AddressParse parse = receive::parse_source_address(address.toStdString());
    if (!parse.address) {
        show_state(QString::fromStdString(receive::redacted_address(address.toStdString()) + ": " + parse.error));
        return false;
    }
    // Closing the archive's own file after reading it would drop the window's locks on the
    // archive, and another program could then take the log of its writes away.
    if (parse.address->kind == receive::SourceKind::File
        && archive::is_file_of_archive(form_->archive_location().toStdString(), parse.address->path)) {
        show_state(QString::fromStdString(parse.address->path + ": a file of the window's archive; not read"));
        return false;
    }
    try {
        // When make_source throws, source_ stays null, so receiving() is false and no signals are
        // connected.
        source_ = receive::make_source(*parse.address);
    } catch (const std::exception& e) {
        show_state(QString::fromStdString(e.what()));
        return false;
    }
    connect(source_.get(), &receive::Source::received, this, &ReceiveMenu::take);
    connect(source_.get(), &receive::Source::stateChanged, this, &ReceiveMenu::show_state);
    // A failure is both shown now and, through the lambda below, saved for source_finished.
    connect(source_.get(), &receive::Source::failed, this, &ReceiveMenu::show_state);
    // A file without follow ends by itself (from inside start() when it cannot be opened):
    // the source is let go once the signal has returned.
    const std::uint64_t started = ++started_;
    // Shared so the last failure text outlives this call and is still there when the queued finish
    // runs.
    auto failure = std::make_shared<QString>();
    connect(source_.get(), &receive::Source::failed, this, [failure](const QString& error) { *failure = error; });
    connect(source_.get(), &receive::Source::finished, this, [this, started, failure] {
        QMetaObject::invokeMethod(this, [this, started, failure] { source_finished(started, *failure); },
                                  Qt::QueuedConnection);
    });
    // The credentials file's name comes back in the next dialog; what it holds never lands here.
    std::string remembered = parse.address->shown();
    if (!parse.address->credentials_file.empty())
        remembered += "?credentials=" + parse.address->credentials_file;
    // The address is remembered before the source starts, so it is kept even when the source then
    // fails.
    remember_source(QString::fromStdString(remembered));
    stop_action_->setEnabled(true);
    // Every signal is connected before this call, so an end or failure raised inside start() is
    // still handled.
    source_->start();
    return true;
}

void ReceiveMenu::stop()
{
    if (!source_)
        return;
    // Said at a file's end or when a followed one stops, and kept past it: a frame's time
    // is never guessed silently.
    const auto* file = qobject_cast<const receive::FileSource*>(source_.get());
    // Read before the source is destroyed, since the count lives in it.
    const std::uint64_t unusable = file ? file->unusable_labels() : 0;
    source_->stop();
    // The source is gone before flush(), so no further take() can add lines, and flush() leaves
    // the status line to the Stopped text set below.
    source_.reset();
    flush();
    // Hands the archiver's queue over now instead of waiting for its own timer.
    archiver_->flush();
    stop_action_->setEnabled(false);
    state_.clear();
    QString stopped = QStringLiteral("Stopped; %1 frames received").arg(frames_);
    if (unusable > 0)
        stopped += QStringLiteral("; ") + QString::fromStdString(archive::unusable_labels_note(unusable));
    form_->Text7()->setText(with_archive_problem(stopped));
}

void ReceiveMenu::source_finished(std::uint64_t started, const QString& failure)
{
    // A finish from an earlier source, or one arriving after the user already stopped, is ignored.
    if (started != started_ || !source_)
        return;
    stop();
    // A failure replaces the Stopped summary that stop() has just written.
    if (!failure.isEmpty())
        form_->Text7()->setText(with_archive_problem(failure));
}

void ReceiveMenu::take(const Reception& reception)
{
    ++frames_;
    // Only the newest lines would stay in the box: a flood (a long log read at full speed)
    // costs the next change no more than one frame a second does.
    if (pending_.size() >= kKeptFrameLines)
        pending_.removeFirst();
    pending_ << received_frame_line(reception);
    emit received(reception);
    if (!batch_timer_.isActive())
        batch_timer_.start();
}

void ReceiveMenu::flush()
{
    // Stopped first because stop() also calls flush() directly, not only on timeout.
    batch_timer_.stop();
    if (pending_.isEmpty())
        return;
    TextBox* box = form_->Text8();
    // The box text is split into lines, the pending ones are appended, and lines are trimmed from
    // the top, frame or not, until at most kKeptFrameLines frame lines remain.
    const QStringList lines = with_newest_frame_lines(
        box->toPlainText().split(QLatin1Char('\n')), pending_, kKeptFrameLines);
    pending_.clear();
    box->setPlainText(lines.join(QLatin1Char('\n')));
    box->moveCursor(QTextCursor::End);
    // The grid, the counter and the chart follow the newest frame.
    if (form_->HScroll1()->isEnabled())
        form_->HScroll1()->setValue(form_->shown_record_count());
    // Without a source this running status would overwrite the Stopped text, so it is written only
    // while receiving.
    if (source_)
        form_->Text7()->setText(with_archive_problem(QStringLiteral("%1 frames received; %2").arg(frames_).arg(state_)));
}

void ReceiveMenu::show_state(const QString& state)
{
    // Kept so flush() can repeat it after the count; before the first frame the state is shown
    // alone.
    state_ = state;
    form_->Text7()->setText(
        with_archive_problem(frames_ > 0 ? QStringLiteral("%1 frames received; %2").arg(frames_).arg(state) : state));
}

QString ReceiveMenu::archive_problem_prefix() const
{
    // First: the line shows only its beginning, and frames not stored matter more than
    // the count of those received.
    return QStringLiteral("Not stored in the archive: %1; ").arg(archive_problem_);
}

QString ReceiveMenu::with_archive_problem(const QString& status) const
{
    // A status that already contains the problem text is returned as is, so the prefix never
    // appears twice.
    if (archive_problem_.isEmpty() || status.contains(archive_problem_))
        return status;
    return archive_problem_prefix() + status;
}

QString ReceiveMenu::without_archive_problem(const QString& status) const
{
    const QString prefix = archive_problem_prefix();
    // Only an exact leading prefix is removed; any other status comes back unchanged.
    return !archive_problem_.isEmpty() && status.startsWith(prefix) ? status.mid(prefix.size()) : status;
}

void ReceiveMenu::ask(int kind)
{
    // The remembered address fills the fields only when its kind matches the chosen entry;
    // otherwise the defaults below are used.
    const QString last = config_value(read_text(receive_settings_path()), kSettingKey);
    const receive::AddressParse previous = receive::parse_source_address(last.toStdString());
    receive::SourceAddress a;
    if (previous.address)
        a = *previous.address;
    // Serial, Kiss, Mqtt and LogFile are compared with SourceKind as the values 0 to 3 in that
    // order.
    const bool same = previous.address
                      && static_cast<int>(a.kind) == (kind == Serial ? 0 : kind == Kiss ? 1 : kind == Mqtt ? 2 : 3);

    // Widgets parented to the stack dialog are deleted with it; address() is called below while
    // they still exist.
    QDialog dialog(form_);
    dialog.setMinimumWidth(440);
    auto* form = new QFormLayout(&dialog);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    std::function<QString()> address;

    if (kind == Serial) {
        dialog.setWindowTitle(QStringLiteral("Serial port"));
        auto* port = new QComboBox(&dialog);
        // Editable, so a port that availablePorts does not list can be typed in.
        port->setEditable(true);
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            port->addItem(info.systemLocation());
        if (same)
            port->setCurrentText(QString::fromStdString(a.path));
        auto* baud = new QComboBox(&dialog);
        baud->setEditable(true);
        for (int rate : {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600})
            baud->addItem(QString::number(rate));
        baud->setCurrentText(QString::number(same ? a.baud : 115200));
        form->addRow(QStringLiteral("Port"), port);
        form->addRow(QStringLiteral("Baud"), baud);
        // For example, /dev/ttyUSB0 at 115200 gives serial:/dev/ttyUSB0?baud=115200.
        address = [port, baud] { return QStringLiteral("serial:%1?baud=%2").arg(port->currentText(), baud->currentText()); };
    } else if (kind == Kiss || kind == Mqtt) {
        dialog.setWindowTitle(kind == Kiss ? QStringLiteral("KISS TNC") : QStringLiteral("MQTT broker"));
        auto* host = new QLineEdit(same ? QString::fromStdString(a.host) : QStringLiteral("localhost"), &dialog);
        auto* port = new QSpinBox(&dialog);
        port->setRange(1, 65535);
        // Defaults to 8001 for KISS and 1883 for MQTT unless the remembered address is of the same
        // kind.
        port->setValue(same ? a.port : kind == Kiss ? 8001 : 1883);
        form->addRow(QStringLiteral("Host"), host);
        form->addRow(QStringLiteral("Port"), port);
        if (kind == Kiss) {
            address = [host, port] { return QStringLiteral("kiss+tcp://%1:%2").arg(host->text().trimmed()).arg(port->value()); };
        } else {
            auto* topic = new QLineEdit(same ? QString::fromStdString(a.topic) : QStringLiteral("tinygs/+/+/tele/rx"), &dialog);
            auto* credentials = new QLineEdit(same ? QString::fromStdString(a.credentials_file) : QString(), &dialog);
            credentials->setPlaceholderText(QStringLiteral("MQTT_USER and MQTT_PASSWORD when empty"));
            form->addRow(QStringLiteral("Topic filter"), topic);
            form->addRow(QStringLiteral("Credentials file"), credentials);
            address = [host, port, topic, credentials] {
                QString text = QStringLiteral("mqtt://%1:%2/%3").arg(host->text().trimmed()).arg(port->value()).arg(topic->text().trimmed());
                if (!credentials->text().trimmed().isEmpty())
                    text += QStringLiteral("?credentials=") + credentials->text().trimmed();
                return text;
            };
        }
    } else {
        dialog.setWindowTitle(QStringLiteral("Log file"));
        auto* path = new QLineEdit(same ? QString::fromStdString(a.path) : QString(), &dialog);
        auto* browse = new QPushButton(QStringLiteral("Browse…"), &dialog);
        // The dialog is captured by reference, which holds because the button can only be clicked
        // while exec() keeps the dialog open.
        connect(browse, &QPushButton::clicked, &dialog, [&dialog, path] {
            const QString chosen = QFileDialog::getOpenFileName(&dialog, QStringLiteral("Log file"), path->text());
            // Cancelling the file dialog returns an empty name and keeps the typed path.
            if (!chosen.isEmpty())
                path->setText(chosen);
        });
        auto* row = new QHBoxLayout;
        row->addWidget(path);
        row->addWidget(browse);
        auto* follow = new QCheckBox(QStringLiteral("Read on as the file grows"), &dialog);
        // Following is on by default for a log file not remembered from before.
        follow->setChecked(same ? a.follow : true);
        form->addRow(QStringLiteral("File"), row);
        form->addRow(QString(), follow);
        // The path is taken untrimmed, unlike the host and topic; ?follow is appended only when
        // the box is checked.
        address = [path, follow] { return QStringLiteral("file:") + path->text() + (follow->isChecked() ? QStringLiteral("?follow") : QString()); };
    }
    form->addRow(buttons);
    // Cancel leaves any current source running; only OK calls start(), which stops it first.
    if (dialog.exec() == QDialog::Accepted)
        start(address());
}

} // namespace tavik
