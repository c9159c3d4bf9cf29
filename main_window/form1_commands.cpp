// File > Save TLM, the snapshot button, Info and File > Add to archive: the window's side
// of the output files, of the information window and of the archive. The bytes, names
// and writing live in output/ and archive/.
#include "form1.h"

#include "archive_date_dialog.h"
#include "archive_location.h"
#include "background_job.h"
#include "connection_interrupter.h"
#include "info_window.h"
#include "input_text.h"
#include "message_box.h"
#include "receive_menu.h"
#include "reception_archiver.h"
#include "report.h"
#include "safe_write.h"
#include "snapshot.h"
#include "text_ingest.h"
#include "text_receptions.h"
#include "time_text.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

namespace tavik {

namespace {

QString cannot_write(const QString& what, const QString& path, const QString& reason)
{
    return QStringLiteral("The %1 %2 could not be written:\n%3")
        .arg(what, QDir::toNativeSeparators(QDir::current().absoluteFilePath(path)), reason);
}

} // namespace

void Form1::MnuSaveTLM_Click()
{
    // The date is taken once, so a save across midnight still names one day.
    const QString name = report_file_name(QDate::currentDate());

    Report_Texts texts;
    texts.input = text8_text();
    for (int i = 0; i < kParameterCount; ++i) {
        texts.captions[i] = Option1(i)->text();
        texts.values[i] = Text1(i)->text();
        texts.units[i] = Label2(i)->text();
    }

    const Write_Outcome outcome = write_file_atomically(name, report_bytes(texts));
    if (!outcome.ok) {
        information_box(this, kApplicationName, cannot_write(QStringLiteral("report"), name, outcome.error));
        return;
    }
    Text7()->setText(name + QStringLiteral(" has been written"));
}

void Form1::Command1_Click()
{
    // Normally done on every resize; repeated here so the surface is right even if
    // the window was never resized since the controls were laid out.
    cover_client_area(Picture2(), this);

    // The button itself stays out of the picture.
    // Hiding the focused button would pass the focus on, and the next box would show
    // up selected in the picture.
    const bool button_was_visible = Command1()->isVisible();
    const bool button_had_focus = Command1()->hasFocus();
    if (button_had_focus)
        Command1()->clearFocus();
    Command1()->hide();
    const QImage image = capture_client_area(this, Picture2()->size());
    Command1()->setVisible(button_was_visible);
    if (button_had_focus)
        Command1()->setFocus();
    Picture2()->setPixmap(QPixmap::fromImage(image)); // the surface keeps the last snapshot

    const QString path = snapshot_file_name(Image_Path(), QDate::currentDate());
    const Write_Outcome outcome = write_bitmap_atomically(path, image);
    if (!outcome.ok) {
        information_box(this, kApplicationName, cannot_write(QStringLiteral("snapshot"), path, outcome.error));
        return;
    }
    Text7()->setText(path + QStringLiteral(" saved"));

    const QString converted = png_status_name(path) + QStringLiteral(" converted and saved");
    // The converter runs beside the window; should it fail, the status stops claiming
    // a PNG that is not there.
    const QPointer<Form1> self(this);
    const auto failed = [self, path, converted](const QString& reason) {
        if (!self)
            return;
        if (self->Text7()->text() == converted)
            self->Text7()->setText(path + QStringLiteral(" saved"));
        information_box(self, QStringLiteral("Error"),
                        QStringLiteral("nconvert could not convert %1:\n%2").arg(path, reason));
    };
    if (!start_converter(path, failed)) {
        information_box(this, QStringLiteral("Error"), QStringLiteral("nconvert.exe not found"));
        return;
    }
    Text7()->setText(converted);
}

QString Form1::archive_location() const
{
    return archive_location_.isEmpty() ? QString::fromStdString(archive::default_archive_path()) : archive_location_;
}

bool Form1::adding_to_archive() const
{
    return add_job_ && add_job_->running();
}

// Stores every frame of the input box, the records and those beyond the store's 100, as
// receptions of the date the user confirms. Only this command writes the archive, on the
// add's own thread and connection: a long box or another writer holding the archive never
// stops the window, and the box may be edited meanwhile.
void Form1::MnuAddToArchive_Click()
{
    if (add_job_->running()) {
        Text7()->setText(QStringLiteral("Still adding to the archive: one add at a time"));
        return;
    }
    // Told before the date is asked for: a date for nothing would only puzzle. The parser
    // has counted the box's frames at its last change, the same frames the add reads.
    if (telemetry_.Frame_Count <= 0) {
        Text7()->setText(QStringLiteral("No frames to add to the archive"));
        return;
    }
    // The day the box's frames began, if its last came just now: a pass received across
    // midnight would otherwise be proposed a day late, its last frames in the future.
    const std::int64_t first_day_ms =
        archive::first_label_date_of_text(*input_text_->shared_bytes(), QDateTime::currentMSecsSinceEpoch());
    const std::optional<QDate> date = ask_archive_date(this, QDateTime::fromMSecsSinceEpoch(first_day_ms, Qt::UTC).date());
    if (!date)
        return;
    const std::int64_t date_ms =
        archive::days_from_civil(date->year(), date->month(), date->day()) * archive::kMillisecondsPerDay;

    const QString location = archive_location();
    if (archive_location_.isEmpty())
        QDir().mkpath(QFileInfo(location).absolutePath()); // the default's folder, on first use
    // The box as the parser read it at its last change, which is what the user confirmed;
    // shared, not copied (a long box is tens of megabytes).
    std::shared_ptr<const std::string> text = input_text_->shared_bytes();
    // A frame this window stored from a reception was heard once: its line in the box is
    // not another reception.
    const auto* receive_menu = findChild<ReceiveMenu*>(QString(), Qt::FindDirectChildrenOnly);
    std::shared_ptr<const ReceivedFrames> received =
        receive_menu ? receive_menu->archiver()->stored_frames(location) : nullptr;

    mnu_add_to_archive_->setEnabled(false);
    Text7()->setText(QStringLiteral("Adding to archive: 0 %\u2026"));
    archive::BackgroundJob* job = add_job_;
    add_interrupter_ = std::make_shared<archive::ConnectionInterrupter>();
    add_job_->start([this, job, location = location.toStdString(), text = std::move(text), date_ms,
                        interrupter = add_interrupter_,
                        received = std::move(received)](const std::atomic<bool>& stop) -> std::function<void()> {
        const archive::TextIngestOutcome outcome = archive::ingest_text(
            location, *text, date_ms, "input box", stop,
            [this, job](int percent) {
                job->post([this, percent] {
                    Text7()->setText(QStringLiteral("Adding to archive: %1 %\u2026").arg(percent));
                });
            },
            interrupter, [&received](const Reception& reception) { return received && received->holds(reception.frame); });
        return [this, outcome] { add_to_archive_done(outcome); };
    });
}

void Form1::add_to_archive_done(const archive::TextIngestOutcome& outcome)
{
    mnu_add_to_archive_->setEnabled(true);
    if (!outcome.error.empty()) {
        QString message =
            QStringLiteral("The frames could not be added to the archive:\n%1").arg(QString::fromStdString(outcome.error));
        if (outcome.new_receptions > 0)
            message += QStringLiteral("\n%1 new receptions (%2 new frames) were stored before that; adding the same "
                                      "frames again stores the rest.")
                           .arg(outcome.new_receptions)
                           .arg(outcome.new_frames);
        Text7()->setText(QStringLiteral("Adding to archive failed"));
        information_box(this, kApplicationName, message);
        return;
    }
    if (outcome.frames == 0) {
        Text7()->setText(QStringLiteral("No frames to add to the archive"));
        return;
    }
    QString status = QStringLiteral("%1 of %2 frames new in the archive, %3 new receptions")
                         .arg(outcome.new_frames)
                         .arg(outcome.frames)
                         .arg(outcome.new_receptions);
    if (outcome.already_stored > 0)
        status += QStringLiteral("; %1 already stored from reception").arg(outcome.already_stored);
    // A frame's time is never guessed silently.
    if (outcome.unusable_labels == 1)
        status += QStringLiteral("; 1 time label was no time of day, dated as the line before");
    else if (outcome.unusable_labels > 1)
        status += QStringLiteral("; %1 time labels were no time of day, dated as the lines before")
                      .arg(outcome.unusable_labels);
    Text7()->setText(status);
}

void Form1::MnuInfo_Click()
{
    Info::show_info();
}

} // namespace tavik
