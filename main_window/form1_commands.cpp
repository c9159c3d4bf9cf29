// File > Save TLM, the snapshot button and Info: the window's side of the output
// files and of the information window. The bytes, names and writing live in output/.
#include "form1.h"

#include "archive.h"
#include "archive_date_dialog.h"
#include "archive_writer.h"
#include "code_page.h"
#include "info_window.h"
#include "message_box.h"
#include "report.h"
#include "safe_write.h"
#include "snapshot.h"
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

// Stores every frame of the input box, the records and those beyond the store's 100, as
// receptions of the date the user confirms. Only this command writes the archive.
void Form1::MnuAddToArchive_Click()
{
    // Told before the date is asked for: a date for nothing would only puzzle.
    const std::string text = code_page::to_bytes(text8_text());
    const QDate today = QDateTime::currentDateTimeUtc().date();
    const auto receptions_of = [&text](const QDate& date) {
        const std::int64_t date_ms =
            archive::days_from_civil(date.year(), date.month(), date.day()) * archive::kMillisecondsPerDay;
        return archive::receptions_of_text(text, date_ms, "input box");
    };
    archive::TextReceptions found = receptions_of(today);
    if (found.receptions.empty()) {
        Text7()->setText(QStringLiteral("No frames to add to the archive"));
        return;
    }
    const std::optional<QDate> date = ask_archive_date(this, today);
    if (!date)
        return;
    if (*date != today)
        found = receptions_of(*date);

    const QString location = archive_location();
    if (archive_location_.isEmpty())
        QDir().mkpath(QFileInfo(location).absolutePath()); // the default's folder, on first use
    try {
        archive::Archive archive(location.toStdString(), archive::Archive::Mode::CreateOrOpen);
        archive::ArchiveWriter writer(archive);
        for (const Reception& reception : found.receptions)
            writer.add(reception);
        writer.commit();
        QString status = QStringLiteral("%1 of %2 frames new in the archive, %3 new receptions")
                             .arg(writer.new_frames())
                             .arg(found.receptions.size())
                             .arg(writer.new_receptions());
        // A frame's time is never guessed silently.
        if (found.unusable_labels == 1)
            status += QStringLiteral("; 1 time label was no time of day, dated as the line before");
        else if (found.unusable_labels > 1)
            status += QStringLiteral("; %1 time labels were no time of day, dated as the lines before")
                          .arg(found.unusable_labels);
        Text7()->setText(status);
    } catch (const archive::ArchiveError& e) {
        information_box(this, kApplicationName,
                        QStringLiteral("The frames could not be added to the archive:\n%1").arg(QString::fromStdString(e.what())));
    }
}

void Form1::MnuInfo_Click()
{
    Info::show_info();
}

} // namespace tavik
