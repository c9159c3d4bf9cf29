// File > Add to archive: every frame of the input box, the date the user confirms, the
// count of what was new on the status line, and nothing written on a keystroke. The add
// runs beside the window: the box stays editable, a locked archive fails without holding
// the window, and closing the window mid-add leaves whole transactions.

#include "archive.h"
#include "archive_date_dialog.h"
#include "form1.h"
#include "message_box.h"
#include "read_only_directory.h"
#include "text_box.h"
#include "time_text.h"
#include "window_test_support.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <memory>

using namespace tavik;
using namespace tavik::testing;

class Form1Archive : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> data_home;
    std::unique_ptr<Form1> form;
    QStringList messages;
    QList<QDate> proposed;

    QString archive_path() const { return data_home->filePath(QStringLiteral("tavik/archive.sqlite")); }

    QAction* add_action() const { return form->findChild<QAction*>(QStringLiteral("MnuAddToArchive")); }

    // Confirms the dialog with answer; the add then runs on its own.
    void start_add(std::optional<QDate> answer)
    {
        set_archive_date_capture([this, answer](const QDate& date) {
            proposed << date;
            return answer;
        });
        add_action()->trigger();
    }

    // The same, and waits until the add is done.
    void add_to_archive(std::optional<QDate> answer)
    {
        start_add(answer);
        QVERIFY(QTest::qWaitFor([this] { return !form->adding_to_archive(); }, 60000));
        QVERIFY(add_action()->isEnabled());
    }

    std::int64_t ask_path(const QString& path, const char* sql)
    {
        archive::Archive archive(path.toStdString(), archive::Archive::Mode::OpenExisting);
        QSqlQuery query(archive.database());
        if (!query.exec(QLatin1String(sql)) || !query.next())
            return -1;
        return query.value(0).toLongLong();
    }

    std::int64_t ask(const char* sql) { return ask_path(archive_path(), sql); }

    // The archive as whole transactions leave it: every reception refers to a frame,
    // every frame has a reception, and the hourly summary counts every frame.
    void verify_whole()
    {
        QCOMPARE(ask("SELECT count(*) FROM receptions WHERE frame_id NOT IN (SELECT id FROM frames)"), std::int64_t(0));
        QCOMPARE(ask("SELECT count(*) FROM frames WHERE id NOT IN (SELECT frame_id FROM receptions)"), std::int64_t(0));
        QCOMPARE(ask("SELECT coalesce(sum(frames), 0) FROM frame_buckets"
                     " WHERE parameter = (SELECT min(parameter) FROM frame_buckets)"),
            ask("SELECT count(*) FROM frames"));
        archive::Archive archive(archive_path().toStdString(), archive::Archive::Mode::OpenExisting);
        QSqlQuery check(archive.database());
        QVERIFY(check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next());
        QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
    }

    // Another program, the sqlite3 shell, takes the write lock of a new archive and keeps
    // it until release_write_lock.
    bool hold_write_lock(QProcess& holder, const QString& sqlite3)
    {
        QDir().mkpath(data_home->filePath(QStringLiteral("tavik")));
        { archive::Archive made(archive_path().toStdString(), archive::Archive::Mode::CreateOrOpen); }
        holder.start(sqlite3, {archive_path()});
        if (!holder.waitForStarted(10000))
            return false;
        holder.write("BEGIN IMMEDIATE;\nSELECT 'locked';\n");
        return QTest::qWaitFor([&] { return holder.readAllStandardOutput().contains("locked"); }, 10000);
    }

    static bool release_write_lock(QProcess& holder)
    {
        holder.write("COMMIT;\n.quit\n");
        holder.closeWriteChannel();
        return holder.waitForFinished(10000);
    }

    // 150 frames, past the 100 the window keeps; the last one labelled.
    static QString many_frames()
    {
        std::vector<std::string> lines = numbered_frames(149);
        lines.push_back("12:34:56 " + numbered_frame(150));
        return input_text(lines);
    }

private slots:
    void init()
    {
        data_home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_home->path()));
        form = std::make_unique<Form1>();
        messages.clear();
        proposed.clear();
        set_message_capture([this](const QString&, const QString& text) { messages << text; });
    }
    void cleanup()
    {
        form.reset();
        set_message_capture({});
        set_archive_date_capture({});
        data_home.reset();
    }

    void storesEveryFrameOfTheInputBoxOnce()
    {
        QCOMPARE(form->archive_location(), archive_path());
        form->Text8()->setPlainText(many_frames());
        QTest::keyClicks(form->Text8(), QStringLiteral(" x"));
        QTest::keyClick(form->Text8(), Qt::Key_Backspace);
        QTest::keyClick(form->Text8(), Qt::Key_Backspace);
        QVERIFY2(!QFile::exists(archive_path()), "typing wrote the archive");

        add_to_archive(QDate(2026, 6, 1));
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        QCOMPARE(form->Text7()->text(), QStringLiteral("150 of 150 frames new in the archive, 150 new receptions"));
        QCOMPARE(ask("SELECT count(*) FROM frames"), std::int64_t(150));
        const std::int64_t day = *archive::parse_date("2026-06-01");
        QCOMPARE(ask("SELECT min(received_at) FROM receptions"), day);
        QCOMPARE(ask("SELECT max(received_at) FROM receptions"), day + (12 * 3600 + 34 * 60 + 56) * 1000);

        add_to_archive(QDate(2026, 6, 1));
        QCOMPARE(form->Text7()->text(), QStringLiteral("0 of 150 frames new in the archive, 0 new receptions"));
        add_to_archive(QDate(2026, 6, 2)); // another day: the same frames, new receptions
        QCOMPARE(form->Text7()->text(), QStringLiteral("0 of 150 frames new in the archive, 150 new receptions"));
        QCOMPARE(ask("SELECT count(*) FROM receptions"), std::int64_t(300));
    }

    // The date proposed is the day the box's frames began if they came just now: that of
    // a pass received across midnight is the day before the last frame's. Without labels,
    // today.
    void proposesTheDayFramesReceivedJustNowBegan()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QDateTime first = now.addSecs(-30 * 60); // crosses midnight between 00:00 and 00:30
        form->Text8()->setPlainText(input_text({first.toString(QStringLiteral("HH:mm:ss ")).toStdString() + numbered_frame(1),
            now.addSecs(-10 * 60).toString(QStringLiteral("HH:mm:ss ")).toStdString() + numbered_frame(2)}));
        start_add(std::nullopt);
        form->Text8()->setPlainText(input_text({numbered_frame(3)}));
        start_add(std::nullopt);
        QCOMPARE(proposed, (QList<QDate>{first.date(), now.date()}));
    }

    // A label that is no time of day is never dated silently: the status line says how
    // many frames took the time of the line before.
    void unusableTimeLabelsAreTold()
    {
        struct Case {
            std::vector<std::string> lines;
            QString status;
        };
        const Case cases[] = {
            {{"10:00:00 " + numbered_frame(1), "99:99:99 " + numbered_frame(2)},
                QStringLiteral("2 of 2 frames new in the archive, 2 new receptions; 1 time label was no time of day, "
                               "dated as the line before")},
            {{"10:00:00 " + numbered_frame(3), "25:00:00 " + numbered_frame(4), "1x:00:00 " + numbered_frame(5)},
                QStringLiteral("3 of 3 frames new in the archive, 3 new receptions; 2 time labels were no time of day, "
                               "dated as the lines before")},
            {{"10:00:00 " + numbered_frame(6), numbered_frame(7)},
                QStringLiteral("2 of 2 frames new in the archive, 2 new receptions")},
        };
        for (const Case& c : cases) {
            form->Text8()->setPlainText(input_text(c.lines));
            add_to_archive(QDate(2026, 6, 1));
            QCOMPARE(form->Text7()->text(), c.status);
        }
        const std::int64_t ten = *archive::parse_date("2026-06-01") + 10 * 3600 * 1000;
        QCOMPARE(ask("SELECT min(received_at) FROM receptions"), ten);
        QCOMPARE(ask("SELECT max(received_at) FROM receptions"), ten);
    }

    // The dialog itself offers only the dates --date takes: a day before 1970 typed in
    // would store times that no export can select.
    void theDateDialogOffersOnlyTheDatesDateTakes()
    {
        form->Text8()->setPlainText(input_text({"10:00:00 " + numbered_frame(1)}));
        QDate lowest, highest;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answer.stop();
            if (auto* date = dialog->findChild<QDateEdit*>(QStringLiteral("ArchiveDate"))) {
                lowest = date->minimumDate();
                highest = date->maximumDate();
                date->setFocus();
                const std::pair<QDateTimeEdit::Section, QString> typed[] = {
                    {QDateTimeEdit::YearSection, QStringLiteral("1969")},
                    {QDateTimeEdit::MonthSection, QStringLiteral("12")},
                    {QDateTimeEdit::DaySection, QStringLiteral("31")}};
                for (const auto& [section, digits] : typed) {
                    date->setSelectedSection(section);
                    QTest::keyClicks(date, digits);
                }
            }
            dialog->accept();
        });
        answer.start();
        add_action()->trigger();
        QVERIFY(QTest::qWaitFor([this] { return !form->adding_to_archive(); }, 60000));

        const auto takes = [](const QDate& date) {
            return archive::parse_date(date.toString(Qt::ISODate).toStdString()).has_value();
        };
        QVERIFY(lowest.isValid() && highest.isValid());
        QVERIFY2(takes(lowest) && !takes(lowest.addDays(-1)), qPrintable(lowest.toString(Qt::ISODate)));
        QVERIFY2(takes(highest) && !takes(highest.addDays(1)), qPrintable(highest.toString(Qt::ISODate)));
        QCOMPARE(form->Text7()->text(), QStringLiteral("1 of 1 frames new in the archive, 1 new receptions"));
        QVERIFY(ask("SELECT min(received_at) FROM receptions") >= 0);
    }

    void cancelWritesNothing()
    {
        form->Text8()->setPlainText(many_frames());
        add_to_archive(std::nullopt);
        QVERIFY(!QFile::exists(archive_path()));
        QVERIFY(messages.isEmpty());
    }

    void noFramesNoArchive()
    {
        for (const QString& text : {QString(), QStringLiteral("no frames here\n\n")}) {
            form->Text8()->setPlainText(text);
            add_to_archive(QDate(2026, 6, 1));
            QCOMPARE(form->Text7()->text(), QStringLiteral("No frames to add to the archive"));
            QVERIFY2(proposed.isEmpty(), "a date was asked for with nothing to store");
            QVERIFY(!QFile::exists(archive_path()));
        }
    }

    void aFileThatIsNoArchiveIsReportedAndKept()
    {
        QDir().mkpath(data_home->filePath(QStringLiteral("tavik")));
        QFile notes(archive_path());
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("my notes\n");
        notes.close();
        form->Text8()->setPlainText(many_frames());
        add_to_archive(QDate(2026, 6, 1));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("not a TAVIK archive")), qPrintable(messages[0]));
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("my notes\n"));
    }

    // What is stored is the box at the moment the dialog was confirmed: edits made while
    // the add runs change the window, not the archive. A second add waits its turn.
    void storesTheBoxAsConfirmedWhileItIsEdited()
    {
        const int kFrames = 3000;
        form->Text8()->setPlainText(input_text(numbered_frames(kFrames)));
        start_add(QDate(2026, 6, 1));
        QVERIFY(form->adding_to_archive());
        QVERIFY(!add_action()->isEnabled());
        QVERIFY2(form->Text7()->text().startsWith(QStringLiteral("Adding to archive: ")), qPrintable(form->Text7()->text()));

        // Typed and pasted over while it runs; the window parses every change at once.
        std::vector<std::string> other;
        for (int k = 9001; k <= 9020; ++k)
            other.push_back(numbered_frame(k));
        form->Text8()->setPlainText(input_text(other));
        QTest::keyClick(form->Text8(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(form->Text8(), Qt::Key_Return);
        QTest::keyClicks(form->Text8(), qt(numbered_frame(9021)));
        QCOMPARE(form->shown_record_count(), 21);
        add_action()->trigger(); // disabled: no second dialog
        QCOMPARE(proposed.size(), 1);

        QVERIFY(QTest::qWaitFor([this] { return !form->adding_to_archive(); }, 60000));
        QVERIFY(add_action()->isEnabled());
        QCOMPARE(form->Text7()->text(),
            QStringLiteral("%1 of %1 frames new in the archive, %1 new receptions").arg(kFrames));
        QCOMPARE(ask("SELECT count(*) FROM frames"), std::int64_t(kFrames));
        QCOMPARE(ask("SELECT min(frame_number) FROM frames"), std::int64_t(1));
        QCOMPARE(ask("SELECT max(frame_number) FROM frames"), std::int64_t(kFrames));
        verify_whole();

        // The edited box is what the next add takes.
        add_to_archive(QDate(2026, 6, 1));
        QCOMPARE(form->Text7()->text(), QStringLiteral("21 of 21 frames new in the archive, 21 new receptions"));
        QCOMPARE(ask("SELECT count(*) FROM frames"), std::int64_t(kFrames + 21));
    }

    // Another program holds the write lock past the busy timeout: the add gives up with a
    // message naming the lock, the window answers keystrokes meanwhile, and once the lock
    // is gone the same add succeeds.
    void aLockedArchiveFailsWhileTheWindowStaysUsable()
    {
        const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (sqlite3.isEmpty())
            QSKIP("the sqlite3 program is not installed (scripts/install-deps.sh installs it)");
        QProcess holder;
        QVERIFY(hold_write_lock(holder, sqlite3));

        form->Text8()->setPlainText(many_frames());
        QElapsedTimer clock;
        clock.start();
        start_add(QDate(2026, 6, 1));
        // Each keystroke is taken and parsed while the add waits for the lock.
        QTest::keyClick(form->Text8(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(form->Text8(), Qt::Key_Return);
        for (const QChar c : qt(numbered_frame(151))) {
            QElapsedTimer key;
            key.start();
            QTest::keyClicks(form->Text8(), QString(c));
            QVERIFY2(key.elapsed() < 1000, "a keystroke waited for the archive");
        }
        QVERIFY2(form->adding_to_archive(), "the add ended before the lock's timeout");
        QCOMPARE(form->shown_record_count(), 100);
        QCOMPARE(form->telemetry().Frame_Count, std::int64_t(151));

        QVERIFY(QTest::qWaitFor([this] { return !form->adding_to_archive(); }, 30000));
        QVERIFY2(clock.elapsed() >= 4500, "gave up before the busy timeout");
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("locked for more than 5 s")), qPrintable(messages[0]));
        QCOMPARE(form->Text7()->text(), QStringLiteral("Adding to archive failed"));
        QVERIFY(add_action()->isEnabled());

        QVERIFY(release_write_lock(holder));
        add_to_archive(QDate(2026, 6, 1));
        QCOMPARE(form->Text7()->text(), QStringLiteral("151 of 151 frames new in the archive, 151 new receptions"));
        verify_whole();
    }

    // Closing the window mid-add ends it after its transaction under way: the archive
    // holds whole transactions, and adding the same box again completes it.
    void closingDuringAnAddLeavesTheArchiveWhole()
    {
        const int kFrames = 12000;
        const QString text = input_text(numbered_frames(kFrames));
        form->Text8()->setPlainText(text);
        form->show();
        start_add(QDate(2026, 6, 1));
        // Under way: the status line has moved past 0 % (or, on a very fast machine, the
        // add ended already).
        QVERIFY(QTest::qWaitFor([this] {
            return !form->adding_to_archive() || form->Text7()->text() != QStringLiteral("Adding to archive: 0 %\u2026");
        }, 60000));
        const bool was_running = form->adding_to_archive();
        QElapsedTimer clock;
        clock.start();
        form->close();
        form.reset();
        QVERIFY2(clock.elapsed() < 5000, "closing waited for more than the transaction under way");
        const std::int64_t stored = ask("SELECT count(*) FROM frames");
        QVERIFY(stored >= 0 && stored <= kFrames);
        qInfo("closed %s the add, %lld of %d frames stored, after %lld ms", was_running ? "during" : "after",
            static_cast<long long>(stored), kFrames, static_cast<long long>(clock.elapsed()));
        verify_whole();

        form = std::make_unique<Form1>();
        form->Text8()->setPlainText(text);
        add_to_archive(QDate(2026, 6, 1));
        QCOMPARE(form->Text7()->text(), QStringLiteral("%1 of %2 frames new in the archive, %1 new receptions")
                                            .arg(kFrames - stored)
                                            .arg(kFrames));
        QCOMPARE(ask("SELECT count(*) FROM frames"), std::int64_t(kFrames));
        QCOMPARE(ask("SELECT count(*) FROM receptions"), std::int64_t(kFrames));
        verify_whole();
    }

    // Closing while the add waits for another program's write lock: the window is gone
    // within the busy timeout, and nothing was stored.
    void closingWhileTheArchiveIsLockedWaitsNoLongerThanTheTimeout()
    {
        const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (sqlite3.isEmpty())
            QSKIP("the sqlite3 program is not installed (scripts/install-deps.sh installs it)");
        QProcess holder;
        QVERIFY(hold_write_lock(holder, sqlite3));

        form->Text8()->setPlainText(many_frames());
        start_add(QDate(2026, 6, 1));
        QTest::qWait(300);
        QVERIFY(form->adding_to_archive());
        QElapsedTimer clock;
        clock.start();
        form->close();
        form.reset();
        QVERIFY2(clock.elapsed() < 8000, "closing waited past the busy timeout");
        QVERIFY(messages.isEmpty());

        QVERIFY(release_write_lock(holder));
        QCOMPARE(ask("SELECT count(*) FROM frames"), std::int64_t(0));
        verify_whole();
    }

    // An archive this user may not write: the message says why, nothing changes, and
    // the window goes on.
    void aReadOnlyArchiveIsReportedAndKept()
    {
        form->Text8()->setPlainText(input_text(numbered_frames(10)));
        add_to_archive(QDate(2026, 6, 1));
        QCOMPARE(ask("SELECT count(*) FROM frames"), std::int64_t(10));
        const QString folder = data_home->filePath(QStringLiteral("tavik"));
        QFile::setPermissions(archive_path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        {
            ReadOnlyDirectory read_only(folder.toStdString());
            if (!read_only.holds())
                QSKIP("nothing here stops this user writing");
            form->Text8()->setPlainText(many_frames());
            add_to_archive(QDate(2026, 6, 1));
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages[0].contains(QStringLiteral("is not writable for this user")), qPrintable(messages[0]));
            QCOMPARE(form->Text7()->text(), QStringLiteral("Adding to archive failed"));
            QTest::keyClick(form->Text8(), Qt::Key_End, Qt::ControlModifier);
            QTest::keyClicks(form->Text8(), QStringLiteral("x"));
            QVERIFY(form->Text8()->toPlainText().endsWith(QLatin1Char('x')));
        }
        QFile::setPermissions(archive_path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(ask("SELECT count(*) FROM frames"), std::int64_t(10));
    }
};

QTEST_MAIN(Form1Archive)
#include "test_form1_archive.moc"
