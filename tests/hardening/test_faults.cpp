// Faults while writing the report and the snapshot, and a converter that cannot run or
// fails: a clear message each time, a status line that never claims success, and the
// file that was there before left as it was.
#include "fake_converter.h"
#include "file_contents.h"
#include "form1.h"
#include "message_box.h"
#include "read_only_directory.h"
#include "report.h"
#include "snapshot.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <vector>

using namespace tavik;
using tavik::testing::read_all;
using tavik::testing::Path_Guard;

namespace {

// One message box as the capture set in initTestCase receives it, in place of a dialog, so a test
// can count the messages and read their title and text.
struct Message {
    QString title;
    QString text;
};

// True only when the file opens for writing and every byte goes in; a short write counts as
// failure, and WriteOnly empties a file that was already there.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Lists every entry, hidden and system ones too, without "." and "..", so comparing two listings
// shows any file added, renamed or removed.
QStringList entries(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// stat follows links, so for a link this gives the type of its target; a failed stat gives 0,
// which equals no S_IFMT type.
mode_t file_type(const QString& path)
{
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A small shell script standing in for the converter.
bool write_script(const QString& path, const QByteArray& body, bool executable)
{
    // The owner may always read and write the script, and may run it only when executable is set.
    if (!write(path, "#!/bin/sh\n" + body + "\n"))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner
                                           | (executable ? QFile::ExeOwner : QFile::Permissions()));
}

} // namespace

// Each test runs in a fresh temporary directory made the working directory, with a new window, and
// every message it raises is captured in messages_.
class Faults : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> work_;
    QString saved_cwd_;
    std::vector<Message> messages_;
    std::unique_ptr<Form1> form_;

    // "report" triggers the MnuSaveTLM menu action; any other command clicks Command1, the
    // snapshot button.
    void run(const QString& command)
    {
        if (command == QLatin1String("report"))
            form_->findChild<QAction*>(QStringLiteral("MnuSaveTLM"))->trigger();
        else
            form_->Command1()->click();
    }

private slots:
    void initTestCase()
    {
        // Set once for the whole run; init clears messages_ before each test.
        set_message_capture([this](const QString& title, const QString& text) { messages_.push_back({title, text}); });
        // Kept so that cleanup can leave the temporary directory before it is removed.
        saved_cwd_ = QDir::currentPath();
    }

    void init()
    {
        work_ = std::make_unique<QTemporaryDir>();
        QVERIFY(work_->isValid());
        QVERIFY(QDir::setCurrent(work_->path()));
        messages_.clear();
        form_ = std::make_unique<Form1>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        QVERIFY(form_->Image_Path().isEmpty()); // both files go to the working directory
    }

    void cleanup()
    {
        // The window goes first, then the working directory is restored, and only then is the
        // directory removed, so the process is never left inside a removed directory.
        form_.reset();
        QDir::setCurrent(saved_cwd_);
        work_.reset();
    }

    // Two commands times five faults gives ten rows, each named like "report, read-only
    // directory".
    void fileThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("fault");
        for (const char* command : {"report", "snapshot"}) {
            for (const char* fault : {"link to a copy of /dev/full", "link to a pipe", "read-only directory",
                                      "directory in its place", "disk full (file size limit)"}) {
                QTest::addRow("%s, %s", command, fault) << QString::fromLatin1(command) << QString::fromLatin1(fault);
            }
        }
    }

    void fileThatCannotBeWritten()
    {
        QFETCH(QString, command);
        QFETCH(QString, fault);
        const QString name = command == QLatin1String("report") ? report_file_name(QDate::currentDate())
                                                                : snapshot_file_name(QString(), QDate::currentDate());
        const QString special = work_->filePath(QStringLiteral("special"));
        const QByteArray earlier = "the earlier file\r\n";
        // PATH holds only this empty directory, so no converter can be found and the failed write
        // is the only fault reported.
        QTemporaryDir no_converter; // the snapshot must stop before the converter
        Path_Guard path(no_converter.path().toUtf8());
        // A known status, so the check below sees whether a command overwrote it.
        form_->Text7()->setText(QStringLiteral("before"));

        std::unique_ptr<tavik::testing::ReadOnlyDirectory> read_only;
        // Read before any fault is set up, so the limit can be put back whichever fault ran.
        rlimit saved_limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
        // The default handler, so putting it back is harmless in the cases that never change it.
        auto old_handler = SIG_DFL;
        if (fault == QLatin1String("link to a copy of /dev/full")) {
            // A node of our own with the numbers of /dev/full: were it replaced, the
            // system's device would be safe.
            if (mknod(QFile::encodeName(special).constData(), S_IFCHR | 0666, makedev(1, 7)) != 0)
                QSKIP("cannot make a device node here (needs root)");
            // The file's own name becomes a link to the node, so writing to the name reaches the
            // device.
            QVERIFY(QFile::link(special, name));
        } else if (fault == QLatin1String("link to a pipe")) {
            QCOMPARE(mkfifo(QFile::encodeName(special).constData(), 0666), 0);
            QVERIFY(QFile::link(special, name));
        } else if (fault == QLatin1String("read-only directory")) {
            QVERIFY(write(name, earlier));
            read_only = std::make_unique<tavik::testing::ReadOnlyDirectory>(QFile::encodeName(work_->path()).toStdString());
            // holds() is false when the permissions do not stop this process; the case is then
            // skipped.
            if (!read_only->holds())
                QSKIP("nothing here keeps root from writing into the directory");
        } else if (fault == QLatin1String("directory in its place")) {
            QVERIFY(QDir().mkdir(name));
            QVERIFY(write(name + QStringLiteral("/kept"), earlier));
        } else {
            QVERIFY(write(name, earlier));
            // With a 512-byte limit, writing either file passes the limit.
            rlimit small = saved_limit;
            small.rlim_cur = 512; // less than either file
            // SIGXFSZ is ignored before the limit is set, so a write past the limit fails with an
            // error rather than ending the test process.
            old_handler = std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        const QStringList before = entries(work_->path());

        run(command);
        // Limit, handler and directory are all restored before the first check, because a failing
        // QCOMPARE returns at once and would leave them in force for later rows.
        setrlimit(RLIMIT_FSIZE, &saved_limit);
        std::signal(SIGXFSZ, old_handler);
        read_only.reset();

        // Exactly one message, naming the file, for each fault.
        QCOMPARE(messages_.size(), std::size_t(1));
        QCOMPARE(messages_[0].title, QStringLiteral("TAVIK LoRa Telemetry Decoder"));
        QVERIFY2(messages_[0].text.contains(name) && messages_[0].text.contains(QStringLiteral("could not be written")),
                 qPrintable(messages_[0].text));
        QCOMPARE(form_->Text7()->text(), QStringLiteral("before"));
        QCOMPARE(entries(work_->path()), before); // no temporary file left behind either

        if (fault.startsWith(QLatin1String("link to"))) {
            QCOMPARE(QFileInfo(name).symLinkTarget(), special);
            // The link still points at the node, and the node is still a pipe or a character
            // device, not replaced by a regular file.
            QCOMPARE(file_type(special), fault.endsWith(QLatin1String("pipe")) ? mode_t(S_IFIFO) : mode_t(S_IFCHR));
        } else if (fault == QLatin1String("directory in its place")) {
            QCOMPARE(read_all(name + QStringLiteral("/kept")), earlier);
        } else {
            QCOMPARE(read_all(name), earlier);
        }
    }

    // The expected text is matched against the end of the message: a nonzero exit, a shell that
    // kills itself with signal 9, and a script without execute permission.
    void converterThatFails_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("message");
        QTest::newRow("exits with 1") << QByteArray("exit 1") << true
                                      << QStringLiteral("The converter ended with exit code 1.");
        QTest::newRow("killed") << QByteArray("kill -9 $$") << true
                                << QStringLiteral("The converter stopped before it had finished.");
        QTest::newRow("not executable") << QByteArray("exit 0") << false << QStringLiteral("nconvert.exe not found");
    }

    void converterThatFails()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, executable);
        QFETCH(QString, message);
        QTemporaryDir tools;
        // The tools directory comes first on PATH, so this script is the converter the form finds.
        QVERIFY(write_script(tools.filePath(QStringLiteral("nconvert")), script, executable));
        Path_Guard path(tools.path().toUtf8() + ":/usr/bin:/bin");
        const QString bitmap = snapshot_file_name(QString(), QDate::currentDate());

        form_->Command1()->click();
        // The converter runs without blocking the window, so the message is awaited for up to 20
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(messages_.size(), std::size_t(1), 20000);

        QCOMPARE(messages_[0].title, QStringLiteral("Error"));
        QVERIFY2(messages_[0].text.endsWith(message), qPrintable(messages_[0].text));
        // The bitmap is there; the status names it and claims no PNG.
        QVERIFY(QFileInfo(bitmap).isFile());
        QCOMPARE(form_->Text7()->text(), bitmap + QStringLiteral(" saved"));
        // A short wait, then a second count, so a late second message would also fail the test.
        QTest::qWait(50);
        QCOMPARE(messages_.size(), std::size_t(1));
    }
};

QTEST_MAIN(Faults)
#include "test_faults.moc"
