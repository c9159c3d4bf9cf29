/*
 * Asks for the date through a modal dialog unless a capture function has been installed, in which
 * case that function gets the proposed date and answers instead, with no dialog shown. The single
 * static std::function in capture_slot is what both functions share.
 */
#include "archive_date_dialog.h"

#include "time_text.h"

#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace tavik {

namespace {
Archive_Date_Capture& capture_slot()
{
    static Archive_Date_Capture capture;
    return capture;
}
} // namespace

std::optional<QDate> ask_archive_date(QWidget* parent, const QDate& proposed)
{
    if (capture_slot())
        return capture_slot()(proposed);

    // The dialog lives on the stack and owns the widgets parented to it, so date is still alive
    // when read after exec.
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Add to archive"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(QStringLiteral("Date of the first frame's time label (UTC):"), &dialog);
    auto* date = new QDateEdit(proposed, &dialog);
    date->setObjectName(QStringLiteral("ArchiveDate"));
    date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date->setCalendarPopup(true);
    // The dates --date takes: one before 1970 would store times no export can select.
    date->setDateRange(QDate(archive::kFirstDateYear, 1, 1), QDate(archive::kLastDateYear, 12, 31));
    label->setBuddy(date);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(date);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return date->date();
}

Archive_Date_Capture set_archive_date_capture(Archive_Date_Capture capture)
{
    // Moving out before assigning hands back the previous function, which is empty when none was
    // installed.
    Archive_Date_Capture previous = std::move(capture_slot());
    capture_slot() = std::move(capture);
    return previous;
}

} // namespace tavik
