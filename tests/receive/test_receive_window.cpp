// The window's Receive menu: frames published to a real broker on loopback become lines
// of the input box, the grid follows, the box keeps the newest 100 frame lines.

#include "form1.h"
#include "loopback_broker.h"
#include "receive_menu.h"
#include "receive_test_support.h"
#include "text_box.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    EXPECT_EQ(with_config_value(QString(), "RECEIVE_SOURCE", "file:x"), QStringLiteral("RECEIVE_SOURCE=file:x\n"));
    EXPECT_EQ(with_config_value("IMAGE_PATH=/a/\nreceive_source = old\n# note\n", "RECEIVE_SOURCE", "mqtt://h:1/t"),
              QStringLiteral("IMAGE_PATH=/a/\nRECEIVE_SOURCE=mqtt://h:1/t\n# note\n"));
    EXPECT_EQ(config_value("A=1\nRECEIVE_SOURCE = kiss+tcp://h:8001 \n", "RECEIVE_SOURCE"), QStringLiteral("kiss+tcp://h:8001"));
    EXPECT_EQ(config_value("A=1\n", "RECEIVE_SOURCE"), QString());
}

TEST(ReceiveWindow, PublishedFramesReachTheGridAndTheBoxKeepsTheNewest100)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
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
    ASSERT_TRUE(wait_for([&] { return form.Text8()->toPlainText().split('\n').size() == 100; }));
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
    QFile remembered(receive_settings_path());
    ASSERT_TRUE(remembered.open(QIODevice::ReadOnly));
    EXPECT_EQ(config_value(QString::fromUtf8(remembered.readAll()), "RECEIVE_SOURCE"), address);

    // A bad address says why on the status line, and nothing is received.
    EXPECT_FALSE(menu->start(QStringLiteral("mqtt://alice:secret@h/t")));
    EXPECT_FALSE(form.Text7()->text().contains("secret"));
    EXPECT_FALSE(menu->receiving());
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
