// The window's Receive menu: frames published to a real broker on loopback become lines
// of the input box, the grid follows, the box keeps the newest 100 frame lines.

#include "archive.h"
#include "archive_date_dialog.h"
#include "config_file.h"
#include "form1.h"
#include "frame_gen.h"
#include "loopback_broker.h"
#include "receive_menu.h"
#include "receive_test_support.h"
#include "reception_archiver.h"
#include "text_box.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSqlQuery>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <fcntl.h>
#include <sys/stat.h>

using namespace tavik;
using namespace tavik::testing;

namespace {

Reception reception_at(std::int64_t ms, int n)
{
    Reception r;
    r.frame = FrameBuffer();
    const auto bytes = numbered_frame(n).bytes();
    std::copy(bytes.begin(), bytes.end(), r.frame.data());
    r.received_at_ms = ms;
    return r;
}

std::int64_t count_in(const QString& location, const char* sql)
{
    archive::Archive archive(location.toStdString(), archive::Archive::Mode::OpenExisting);
    QSqlQuery query(archive.database());
    if (!query.exec(QString::fromLatin1(sql)) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// The user's configuration and data folders, empty and private to one test.
struct UserFolders {
    QTemporaryDir config, data;
    UserFolders()
    {
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
    }
};

// False when the file could not be written whole.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What the window says with qWarning (on standard error) while this lives.
struct Warnings {
    static QStringList& seen()
    {
        static QStringList said;
        return said;
    }
    QtMessageHandler previous;
    Warnings()
    {
        seen().clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtWarningMsg)
                seen() << message;
        });
    }
    ~Warnings() { qInstallMessageHandler(previous); }
};

// Receive > Stop, or null.
QAction* receive_stop_action(Form1& form)
{
    for (QAction* action : form.findChild<QMenu*>(QStringLiteral("MnuReceive"))->actions())
        if (action->text() == QStringLiteral("Stop"))
            return action;
    return nullptr;
}

} // namespace

TEST(ReceiveWindow, FrameLinesAndKeptLines)
{
    const QString line = received_frame_line(reception_at(1765600000123 + 86400000LL * 3, 1));
    EXPECT_EQ(line.left(9), QStringLiteral("04:26:40 "));
    EXPECT_EQ(line.mid(9), QString::fromStdString(numbered_frame(1).hex()));
    EXPECT_EQ(received_frame_line(reception_at(86399999, 1)).left(8), QStringLiteral("23:59:59"));

    const QString a = QString::fromStdString(numbered_frame(1).hex());
    const QString b = QString::fromStdString(numbered_frame(2).hex());
    const QString c = QString::fromStdString(numbered_frame(3).hex());
    struct Case {
        QStringList lines, added;
        int keep;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {{}, {a}, 2, {a}},
        {{QString()}, {a}, 2, {a}},
        {{a, b}, {c}, 2, {b, c}},
        {{QStringLiteral("note"), a, QStringLiteral("note 2"), b}, {c}, 2, {QStringLiteral("note 2"), b, c}},
        {{a, QString(), QString()}, {b}, 5, {a, b}},
        {{}, {a, b, c}, 1, {c}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(with_newest_frame_lines(k.lines, k.added, k.keep), k.expected);
}

TEST(ReceiveWindow, ConfigValues)
{
    EXPECT_EQ(config_text_with_value("", "RECEIVE_SOURCE", "file:x"), "RECEIVE_SOURCE=file:x\n");
    EXPECT_EQ(config_text_with_value("IMAGE_PATH=/a/\nreceive_source = old\n# note\n", "RECEIVE_SOURCE", "mqtt://h:1/t"),
              "IMAGE_PATH=/a/\nRECEIVE_SOURCE=mqtt://h:1/t\n# note\n");
    EXPECT_EQ(config_value("A=1\nRECEIVE_SOURCE = kiss+tcp://h:8001 \n", "RECEIVE_SOURCE"), QStringLiteral("kiss+tcp://h:8001"));
    EXPECT_EQ(config_value("A=1\n", "RECEIVE_SOURCE"), QString());
    // Lines end as the settings reader ends them, a lone CR too: the line after the key's stays.
    EXPECT_EQ(config_text_with_value("RECEIVE_SOURCE=old\rIMAGE_PATH=/a/\r", "RECEIVE_SOURCE", "file:x"),
              "RECEIVE_SOURCE=file:x\rIMAGE_PATH=/a/\r");
    // A value that would not read back (here a line of its own) is not written.
    EXPECT_EQ(config_text_with_value("A=1\n", "RECEIVE_SOURCE", "file:/x\rIMAGE_PATH=/evil/"), std::nullopt);
    // Only spaces are trimmed: a no-break space ending a path is part of it.
    EXPECT_EQ(config_value(QString::fromUtf8("RECEIVE_SOURCE=file:/x/\xC2\xA0 \n"), "RECEIVE_SOURCE"),
              QString::fromUtf8("file:/x/\xC2\xA0"));
}

TEST(ReceiveWindow, PublishedFramesReachTheGridAndTheBoxKeepsTheNewest100)
{
    UserFolders folders;
    LoopbackBroker broker;
    Form1 form;
    form.show();
    auto* menu = form.findChild<ReceiveMenu*>(QStringLiteral("ReceiveMenu"));
    ASSERT_NE(menu, nullptr);
    auto* receive_menu = form.findChild<QMenu*>(QStringLiteral("MnuReceive"));
    ASSERT_NE(receive_menu, nullptr);
    QStringList texts;
    for (QAction* action : receive_menu->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Serial port…", "KISS TNC…", "MQTT broker…", "Log file…", "", "Stop"}));

    const QString address = QStringLiteral("mqtt://127.0.0.1:%1/tinygs/+/+/tele/rx").arg(broker.port());
    ASSERT_TRUE(menu->start(address));
    ASSERT_TRUE(wait_for([&] { return form.Text7()->text().startsWith("Listening on " + address); }))
        << form.Text7()->text().toStdString();

    Publisher publisher(broker.port());
    for (int n = 1; n <= 3; ++n)
        publisher.publish("tinygs/a/yard/tele/rx", station_message(n, ",\"unix_GS_time\":1765600000"));
    ASSERT_TRUE(publisher.wait_all());
    ASSERT_TRUE(wait_for([&] { return form.telemetry().Frame_Count == 3; })) << form.telemetry().Frame_Count;
    const QStringList lines = form.Text8()->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2], "04:26:40 " + QString::fromStdString(numbered_frame(3).hex()));
    EXPECT_TRUE(form.Text7()->text().startsWith("3 frames received")) << form.Text7()->text().toStdString();
    EXPECT_EQ(form.Text2()->text(), QStringLiteral("#3 / 3"));

    for (int n = 4; n <= 105; ++n)
        publisher.publish("tinygs/a/yard/tele/rx", station_message(n));
    ASSERT_TRUE(publisher.wait_all());
    ASSERT_TRUE(wait_for([&] { return menu->frames_received() == 105; }));
    // The box takes its lines in batches: it holds 100 already before the last of them are in.
    ASSERT_TRUE(wait_for([&] {
        return form.Text8()->toPlainText().endsWith(QString::fromStdString(numbered_frame(105).hex()));
    }));
    const QStringList kept = form.Text8()->toPlainText().split('\n');
    EXPECT_TRUE(kept.first().endsWith(QString::fromStdString(numbered_frame(6).hex())));
    EXPECT_TRUE(kept.last().endsWith(QString::fromStdString(numbered_frame(105).hex())));
    EXPECT_EQ(form.telemetry().Frame_Count, 100);
    EXPECT_EQ(form.shown_record_count(), 100);
    EXPECT_EQ(form.Text2()->text(), QStringLiteral("#100 / 100"));
    EXPECT_TRUE(form.Text7()->text().startsWith("105 frames received")) << form.Text7()->text().toStdString();

    menu->stop();
    EXPECT_FALSE(menu->receiving());
    EXPECT_EQ(form.Text7()->text(), QStringLiteral("Stopped; 105 frames received"));
    // Every frame is in the default archive, also those the box no longer keeps.
    ASSERT_TRUE(menu->archiver()->wait_until_stored());
    const QString archive_path = folders.data.path() + "/tavik/archive.sqlite";
    EXPECT_EQ(count_in(archive_path, "SELECT count(*) FROM receptions WHERE station = 'yard' AND source LIKE 'mqtt://%'"), 105);
    EXPECT_EQ(count_in(archive_path, "SELECT count(*) FROM frames"), 105);
    EXPECT_EQ(count_in(archive_path, "SELECT count(*) FROM receptions WHERE received_at = 1765600000000"), 3);
    QFile remembered(receive_settings_path());
    ASSERT_TRUE(remembered.open(QIODevice::ReadOnly));
    EXPECT_EQ(config_value(QString::fromUtf8(remembered.readAll()), "RECEIVE_SOURCE"), address);

    // A source that cannot start says only why on the status line: the count of the
    // last one is none of its own.
    // Its own archive is no log to read: closing it would drop the window's locks on it.
    const struct {
        QString address;
        QString says;
    } bad[] = {
        {QStringLiteral("mqtt://alice:secret@h/t"), QStringLiteral("mqtt://alice:***@h/t: a password does not belong")},
        {address + "?credentials=" + folders.config.path() + "/no-login",
         QStringLiteral("cannot read the MQTT credentials file ")},
        {"file:" + archive_path + "?follow", archive_path + ": a file of the window's archive; not read"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.says.toStdString());
        EXPECT_FALSE(menu->start(b.address));
        EXPECT_TRUE(form.Text7()->text().startsWith(b.says)) << form.Text7()->text().toStdString();
        EXPECT_FALSE(form.Text7()->text().contains("secret"));
        EXPECT_FALSE(menu->receiving());
        EXPECT_EQ(menu->frames_received(), 0u);
    }
}

// The credentials file is part of the source a user chose (its name, never what it holds):
// the next dialog offers it again.
TEST(ReceiveWindow, RememberedBrokerKeepsItsCredentialsFile)
{
    UserFolders folders;
    const QString credentials = folders.config.path() + "/broker-login";
    ASSERT_TRUE(write_file(credentials, "alice\nsecret\n"));
    LoopbackBroker broker;
    Form1 form;
    auto* menu = form.findChild<ReceiveMenu*>(QStringLiteral("ReceiveMenu"));
    ASSERT_NE(menu, nullptr);
    const QString address =
        QStringLiteral("mqtt://127.0.0.1:%1/tinygs/+/+/tele/rx?credentials=%2").arg(broker.port()).arg(credentials);
    ASSERT_TRUE(menu->start(address));
    menu->stop();
    QFile remembered(receive_settings_path());
    ASSERT_TRUE(remembered.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(remembered.readAll());
    EXPECT_EQ(config_value(text, "RECEIVE_SOURCE").toStdString(), address.toStdString());
    EXPECT_FALSE(text.contains("secret"));
}

// Remembering the source rewrites the user's conf.ini: every other line keeps its bytes,
// whatever their encoding, and a file the settings reader ignores is left as it is.
TEST(ReceiveWindow, RememberingTheSourceKeepsTheRestOfConfIni)
{
    struct Case {
        const char* name;
        QByteArray before;
        bool remembered; // false: the file must stay exactly as it was
    };
    const std::vector<Case> cases = {
        {"8-bit path, CR LF", QByteArray("IMAGE_PATH=/home/j\xF6rg/snaps/\r\nSCREENSHOT=NO\r\n"), true},
        {"UTF-8 path", QByteArray("IMAGE_PATH=/home/j\xC3\xB6rg/snaps/\n"), true},
        {"no line end", QByteArray("ARCHIVE=/data/b\xE4nd.sqlite"), true},
        {"oversized", QByteArray("IMAGE_PATH=/a/\n") + QByteArray(1024 * 1024, '#') + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserFolders folders;
        ASSERT_TRUE(QDir(folders.config.path()).mkpath(QStringLiteral("tavik")));
        ASSERT_TRUE(write_file(receive_settings_path(), c.before));
        Form1 form;
        auto* menu = form.findChild<ReceiveMenu*>(QStringLiteral("ReceiveMenu"));
        ASSERT_NE(menu, nullptr);
        const QString address = QStringLiteral("file:") + folders.config.path() + QStringLiteral("/p\u00E4sse.log");
        ASSERT_TRUE(menu->start(address));
        ASSERT_TRUE(wait_for([&] { return !menu->receiving(); }, 3000));

        QFile file(receive_settings_path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        if (!c.remembered) {
            EXPECT_EQ(after.size(), c.before.size());
            EXPECT_TRUE(after == c.before);
            continue;
        }
        QByteArray expected = c.before;
        if (!expected.endsWith('\n'))
            expected += '\n';
        expected += "RECEIVE_SOURCE=" + address.toUtf8() + "\n";
        EXPECT_EQ(after.toStdString(), expected.toStdString());
        EXPECT_EQ(config_value(QString::fromUtf8(after), "RECEIVE_SOURCE"), address);
    }
}

// A log file read without follow ends by itself: the menu is no longer receiving, Stop is
// off, and the status line says so (or why the file could not be read). Its frames keep
// their own labels in the box and the archive, dated as tavik-decode dates them (the
// log's modification time, just after midnight, dates its last label) and with its base
// name as source, so reading it again, or storing it by tavik-decode, stores nothing twice;
// labels that were no time of day are said at its end.
TEST(ReceiveWindow, LogFileReadToItsEndEndsReception)
{
    UserFolders folders;
    const QString log = folders.config.path() + "/pass.log";
    const std::string lines[] = {"23:59:55 " + numbered_frame(1).hex(), "00:00:05 " + numbered_frame(2).hex()};
    ASSERT_TRUE(write_file(log, QByteArray::fromStdString(lines[0] + "\n" + lines[1] + "\n")));
    const timespec modified[2] = {{1780358430, 0}, {1780358430, 0}}; // 2026-06-02T00:00:30Z
    ASSERT_EQ(::utimensat(AT_FDCWD, log.toLocal8Bit().constData(), modified, 0), 0);
    Form1 form;
    auto* menu = form.findChild<ReceiveMenu*>(QStringLiteral("ReceiveMenu"));
    ASSERT_NE(menu, nullptr);
    QAction* stop_action = receive_stop_action(form);
    ASSERT_NE(stop_action, nullptr);

    for (int reading = 1; reading <= 2; ++reading) {
        SCOPED_TRACE(reading);
        form.Text8()->clear();
        ASSERT_TRUE(menu->start(QStringLiteral("file:") + log));
        ASSERT_TRUE(wait_for([&] { return !menu->receiving(); }, 3000)) << form.Text7()->text().toStdString();
        EXPECT_EQ(form.Text7()->text().toStdString(), "Stopped; 2 frames received");
        EXPECT_FALSE(stop_action->isEnabled());
        ASSERT_TRUE(wait_for([&] { return form.telemetry().Frame_Count == 2; }));
        EXPECT_EQ(form.Text8()->toPlainText().toStdString(), lines[0] + "\n" + lines[1]);
        ASSERT_TRUE(menu->archiver()->wait_until_stored());
        EXPECT_EQ(count_in(folders.data.path() + "/tavik/archive.sqlite", "SELECT count(*) FROM receptions"), 2);
        // 2026-06-01T23:59:55Z and 2026-06-02T00:00:05Z
        EXPECT_EQ(count_in(folders.data.path() + "/tavik/archive.sqlite",
                           "SELECT count(*) FROM receptions WHERE source = 'pass.log'"
                           " AND received_at IN (1780358395000, 1780358405000)"),
                  2);
    }

    // Labels that are no time of day: their frames took the time of the line before, and
    // the status line says so once the file is read, as tavik-decode says it. Followed,
    // the same log gives the same receptions, and says so when stopped.
    const QString odd = folders.config.path() + "/odd.log";
    const QByteArray odd_lines = QByteArray::fromStdString("10:00:00 " + numbered_frame(3).hex() + "\n24:00:00 "
                                                           + numbered_frame(4).hex() + "\n23:59:60 "
                                                           + numbered_frame(5).hex() + "\n");
    const std::string odd_said = "Stopped; 3 frames received; 2 time labels were no time of day; "
                                 "their frames took the time of the line before";
    ASSERT_TRUE(write_file(odd, odd_lines));
    ASSERT_TRUE(menu->start(QStringLiteral("file:") + odd));
    ASSERT_TRUE(wait_for([&] { return !menu->receiving(); }, 3000)) << form.Text7()->text().toStdString();
    EXPECT_EQ(form.Text7()->text().toStdString(), odd_said);
    const QString archive = folders.data.path() + "/tavik/archive.sqlite";
    ASSERT_TRUE(menu->archiver()->wait_until_stored());
    EXPECT_EQ(count_in(archive, "SELECT count(*) FROM receptions"), 5);
    const QString elsewhere = folders.config.path() + "/rotated";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(write_file(elsewhere + "/odd.log", QByteArray()));
    ASSERT_TRUE(menu->start(QStringLiteral("file:") + elsewhere + "/odd.log?follow"));
    ASSERT_TRUE(wait_for([&] { return form.Text7()->text().startsWith("Listening on"); }, 3000))
        << form.Text7()->text().toStdString();
    ASSERT_TRUE(write_file(elsewhere + "/odd.log", odd_lines));
    ASSERT_TRUE(wait_for([&] { return menu->frames_received() == 3; }, 3000)) << menu->frames_received();
    menu->stop();
    EXPECT_EQ(form.Text7()->text().toStdString(), odd_said);
    ASSERT_TRUE(menu->archiver()->wait_until_stored());
    EXPECT_EQ(count_in(archive, "SELECT count(*) FROM receptions"), 5);

    ASSERT_TRUE(menu->start(QStringLiteral("file:") + folders.config.path() + "/none.log"));
    ASSERT_TRUE(wait_for([&] { return !menu->receiving(); }, 3000)) << form.Text7()->text().toStdString();
    EXPECT_TRUE(form.Text7()->text().startsWith("Cannot open")) << form.Text7()->text().toStdString();
    EXPECT_TRUE(form.Text7()->text().contains("No such file")) << form.Text7()->text().toStdString();
    EXPECT_FALSE(stop_action->isEnabled());

    // A device would block the window's reads: said, and reception ends.
    ASSERT_TRUE(menu->start(QStringLiteral("file:/dev/null?follow")));
    ASSERT_TRUE(wait_for([&] { return !menu->receiving(); }, 3000)) << form.Text7()->text().toStdString();
    EXPECT_TRUE(form.Text7()->text().contains("serial:/dev/null")) << form.Text7()->text().toStdString();
    EXPECT_FALSE(stop_action->isEnabled());
    ASSERT_TRUE(menu->archiver()->wait_until_stored());
}

// File > Add to archive after receiving: a frame the window stored from a reception was
// heard once, and is not stored again as a reception of the input box; a pasted one is.
TEST(ReceiveWindow, AddToArchiveLeavesOutTheFramesStoredFromReception)
{
    UserFolders folders;
    const QString log = folders.config.path() + "/pass.log";
    ASSERT_TRUE(write_file(log, QByteArray::fromStdString("10:00:01 " + numbered_frame(1).hex() + "\n10:00:02 "
                                                          + numbered_frame(2).hex() + "\n10:00:03 "
                                                          + numbered_frame(3).hex() + "\n")));
    Form1 form;
    auto* menu = form.findChild<ReceiveMenu*>(QStringLiteral("ReceiveMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->start(QStringLiteral("file:") + log));
    ASSERT_TRUE(wait_for([&] { return !menu->receiving() && form.telemetry().Frame_Count == 3; }, 3000))
        << form.Text7()->text().toStdString();
    ASSERT_TRUE(menu->archiver()->wait_until_stored());
    form.Text8()->setPlainText(form.Text8()->toPlainText() + QString::fromStdString("\n10:00:04 " + numbered_frame(4).hex()
                                                                                    + "\n" + numbered_frame(5).hex()));
    ASSERT_TRUE(wait_for([&] { return form.telemetry().Frame_Count == 5; }));

    const Archive_Date_Capture previous = set_archive_date_capture([](const QDate&) { return QDate(2026, 6, 1); });
    form.findChild<QAction*>(QStringLiteral("MnuAddToArchive"))->trigger();
    ASSERT_TRUE(wait_for([&] { return !form.adding_to_archive(); }, 30000));
    set_archive_date_capture(previous);
    EXPECT_EQ(form.Text7()->text().toStdString(),
              "2 of 5 frames new in the archive, 2 new receptions; 3 already stored from reception");
    const QString archive_path = folders.data.path() + "/tavik/archive.sqlite";
    EXPECT_EQ(count_in(archive_path, "SELECT count(*) FROM receptions"), 5);
    EXPECT_EQ(count_in(archive_path, "SELECT count(*) FROM receptions WHERE source = 'input box'"), 2);
}

// Receive > Stop while a long log is read: the window answers it long before the log's end,
// and nothing more arrives after it.
TEST(ReceiveWindow, StopWhileALongLogIsReadTakesEffectAtOnce)
{
    constexpr std::uint64_t kFrames = 100000;
    UserFolders folders;
    const QString log = folders.config.path() + "/day.log";
    {
        std::string text;
        cli::append_log(0, kFrames, text);
        ASSERT_TRUE(write_file(log, QByteArray::fromStdString(text)));
    }
    Form1 form;
    auto* menu = form.findChild<ReceiveMenu*>(QStringLiteral("ReceiveMenu"));
    ASSERT_NE(menu, nullptr);
    QAction* stop_action = receive_stop_action(form);
    ASSERT_NE(stop_action, nullptr);

    ASSERT_TRUE(menu->start(QStringLiteral("file:") + log));
    // More than the box keeps, however slowly a busy machine reads them.
    ASSERT_TRUE(wait_for([&] { return menu->frames_received() > ReceiveMenu::kKeptFrameLines; }));
    stop_action->trigger();
    const std::uint64_t stopped_at = menu->frames_received();
    EXPECT_FALSE(menu->receiving());
    EXPECT_LT(stopped_at, kFrames);
    wait_for([] { return false; }, 200);
    EXPECT_EQ(menu->frames_received(), stopped_at);
    EXPECT_EQ(form.Text7()->text().toStdString(), "Stopped; " + std::to_string(stopped_at) + " frames received");
    // The box holds the newest 100 frames that came, in order, however many came at once.
    const QStringList lines = form.Text8()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), ReceiveMenu::kKeptFrameLines);
    for (int i = 0; i < lines.size(); ++i) {
        const std::uint64_t n = stopped_at - static_cast<std::uint64_t>(lines.size() - i);
        ASSERT_TRUE(lines[i].endsWith(QString::fromStdString(
            " " + cli::frame_hex(cli::build_frame(cli::plausible_frame(n))))))
            << i << ": " << lines[i].toStdString();
    }
    ASSERT_TRUE(menu->archiver()->wait_until_stored(30000));
    EXPECT_EQ(menu->archiver()->stored(), stopped_at);
}

TEST(ReceiveWindow, AnArchiveThatCannotBeWrittenIsSaidAndReceptionGoesOn)
{
    UserFolders folders;
    QDir(folders.data.path()).mkpath(QStringLiteral("tavik"));
    const QString not_archive = folders.data.path() + "/tavik/archive.sqlite";
    ASSERT_TRUE(write_file(not_archive, "notes, not an archive\n"));
    LoopbackBroker broker;
    Warnings warnings;
    auto window = std::make_unique<Form1>();
    Form1& form = *window;
    form.show();
    auto* menu = form.findChild<ReceiveMenu*>(QStringLiteral("ReceiveMenu"));
    ASSERT_NE(menu, nullptr);
    const QString address = QStringLiteral("mqtt://127.0.0.1:%1/tinygs/+/+/tele/rx").arg(broker.port());
    ASSERT_TRUE(menu->start(address));
    ASSERT_TRUE(wait_for([&] { return form.Text7()->text().startsWith("Listening on"); }));
    Publisher publisher(broker.port());
    publisher.publish("tinygs/a/yard/tele/rx", station_message(1));
    ASSERT_TRUE(publisher.wait_all());
    // The problem first, where the line is read: it shows only its beginning.
    const QString problem = QStringLiteral("Not stored in the archive: archive %1: not a TAVIK archive").arg(not_archive);
    ASSERT_TRUE(wait_for([&] { return form.Text7()->text().startsWith(problem); })) << form.Text7()->text().toStdString();
    EXPECT_EQ(form.Text7()->text().count(QStringLiteral("Not stored in the archive")), 1);
    for (int n = 2; n <= 5; ++n)
        publisher.publish("tinygs/a/yard/tele/rx", station_message(n));
    ASSERT_TRUE(publisher.wait_all());
    ASSERT_TRUE(wait_for([&] { return form.telemetry().Frame_Count == 5; })) << form.telemetry().Frame_Count;
    EXPECT_TRUE(form.Text7()->text().startsWith(problem)) << form.Text7()->text().toStdString();
    EXPECT_TRUE(form.Text7()->text().contains("left untouched; 5 frames received; Listening on"))
        << form.Text7()->text().toStdString();
    EXPECT_EQ(form.Text7()->text().count(QStringLiteral("Not stored in the archive")), 1);
    menu->stop();
    // Gone with the window, and said so.
    window.reset();
    EXPECT_TRUE(warnings.seen().contains(QStringLiteral("tavik: 5 received frames not stored in the archive: archive %1: "
                                                        "not a TAVIK archive (not a SQLite database); left untouched")
                                             .arg(not_archive)))
        << warnings.seen().join('\n').toStdString();
    QFile file(not_archive);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("notes, not an archive\n"));
}

// Another program holds the archive's write lock past the busy timeout: the window says
// so once, keeps what it received, and stores it when the archive is free again, both
// what waited and what came after; the status line then drops the problem.
TEST(ReceiveWindow, FramesReceivedWhileTheArchiveIsLockedAreStoredOnceItIsFree)
{
    UserFolders folders;
    QDir(folders.data.path()).mkpath(QStringLiteral("tavik"));
    const QString location = folders.data.path() + "/tavik/archive.sqlite";
    archive::Archive holder(location.toStdString(), archive::Archive::Mode::CreateOrOpen);
    holder.run("BEGIN IMMEDIATE", "lock");

    LoopbackBroker broker;
    Form1 form;
    form.show();
    auto* menu = form.findChild<ReceiveMenu*>(QStringLiteral("ReceiveMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->start(QStringLiteral("mqtt://127.0.0.1:%1/tinygs/+/+/tele/rx").arg(broker.port())));
    ASSERT_TRUE(wait_for([&] { return form.Text7()->text().startsWith("Listening on"); }));
    Publisher publisher(broker.port());
    for (int n = 1; n <= 3; ++n)
        publisher.publish("tinygs/a/yard/tele/rx", station_message(n));
    ASSERT_TRUE(publisher.wait_all());
    ASSERT_TRUE(wait_for([&] { return form.Text7()->text().startsWith("Not stored in the archive: "); }, 30000))
        << form.Text7()->text().toStdString();
    EXPECT_TRUE(form.Text7()->text().contains("locked")) << form.Text7()->text().toStdString();
    for (int n = 4; n <= 5; ++n) // while the lock is still held
        publisher.publish("tinygs/a/yard/tele/rx", station_message(n));
    ASSERT_TRUE(publisher.wait_all());
    ASSERT_TRUE(wait_for([&] { return form.telemetry().Frame_Count == 5; })) << form.telemetry().Frame_Count;
    // Not stored yet: Add to archive must not leave them out as stored.
    const std::shared_ptr<const ReceivedFrames> stored = menu->archiver()->stored_frames(location);
    ASSERT_NE(stored, nullptr);
    for (int n = 1; n <= 5; ++n)
        EXPECT_FALSE(stored->holds(reception_at(0, n).frame)) << n;
    holder.run("ROLLBACK", "unlock");

    publisher.publish("tinygs/a/yard/tele/rx", station_message(6));
    ASSERT_TRUE(publisher.wait_all());
    ASSERT_TRUE(wait_for([&] { return form.telemetry().Frame_Count == 6; })) << form.telemetry().Frame_Count;
    ASSERT_TRUE(menu->archiver()->wait_until_stored(30000));
    EXPECT_EQ(count_in(location, "SELECT count(*) FROM receptions"), 6);
    for (int n = 1; n <= 6; ++n)
        EXPECT_TRUE(stored->holds(reception_at(0, n).frame)) << n;
    EXPECT_EQ(menu->archiver()->stored_frames(location + "-another.sqlite"), nullptr);
    EXPECT_FALSE(form.Text7()->text().contains("Not stored in the archive")) << form.Text7()->text().toStdString();
    EXPECT_TRUE(form.Text7()->text().startsWith("6 frames received; Listening on")) << form.Text7()->text().toStdString();
    menu->stop();
}

// The window closed right after a frame came, before its batch went to the archiver's
// thread: the frame is stored, in the archive the window names (ARCHIVE= of conf.ini),
// which the archiver asks the form for while the form is still whole.
TEST(ReceiveWindow, AFrameReceivedJustBeforeTheWindowClosesIsStored)
{
    UserFolders folders;
    const QString location = folders.data.path() + "/an-archive-named-in-conf-ini-by-a-long-path.sqlite";
    ASSERT_TRUE(QDir(folders.config.path()).mkpath(QStringLiteral("tavik")));
    ASSERT_TRUE(write_file(folders.config.path() + "/tavik/conf.ini", ("ARCHIVE=" + location + "\n").toUtf8()));
    LoopbackBroker broker;
    auto window = std::make_unique<Form1>();
    window->show();
    auto* menu = window->findChild<ReceiveMenu*>(QStringLiteral("ReceiveMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->start(QStringLiteral("mqtt://127.0.0.1:%1/tinygs/+/+/tele/rx").arg(broker.port())));
    ASSERT_TRUE(wait_for([&] { return window->Text7()->text().startsWith("Listening on"); }));
    Publisher publisher(broker.port());
    publisher.publish("tinygs/a/yard/tele/rx", station_message(1));
    ASSERT_TRUE(publisher.wait_all());
    ASSERT_TRUE(wait_for([&] { return window->telemetry().Frame_Count == 1; }));
    window.reset(); // still receiving
    EXPECT_EQ(count_in(location, "SELECT count(*) FROM receptions"), 1);
}

int main(int argc, char** argv)
{
    // Offscreen also when the test list is read at build time.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
