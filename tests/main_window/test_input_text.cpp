// Text8's text as the parser reads it follows the box change by change, and what the window
// shows after every change is what a parse of the whole text from its first line shows:
// after random typing, deleting, replacing across line ends, pasting, undoing and
// replacing the whole text, in a box of a few hundred frames and in one long enough that
// only the newest lines reach the hidden panes.
#include "bounded_line_model.h"
#include "code_page.h"
#include "form1.h"
#include "input_parser.h"
#include "input_text.h"
#include "telemetry_difference.h"
#include "text_box.h"
#include "window_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextBlock>
#include <QTest>

#include <charconv>
#include <memory>
#include <random>

using namespace tavik;
using namespace tavik::testing;

namespace {

// What the window would show had it parsed the whole text at every change: the same
// parses in the same order, each from the text's first line.
class FullParse : public DecoderSink {
public:
    void parse(const std::string& text)
    {
        entries_.clear();
        dump_.clear();
        field_seen_ = false;
        Parse_Input(state, text, *this);
        list1.append(entries_);
        text3.append(dump_);
        if (field_seen_)
            text4 = code_page::to_display(field_);
    }

    void list_entry(std::size_t line_length, std::int64_t count_before) override
    {
        entries_.add(std::to_string(line_length) + " : " + std::to_string(count_before));
    }
    void dump_line(std::string_view line) override
    {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        dump_.add(line);
    }
    void text_field(std::string_view bytes) override
    {
        field_.assign(bytes);
        field_seen_ = true;
    }

    Telemetry state;
    BoundedLineModel list1;
    BoundedLineModel text3;
    QString text4;

private:
    LineBatch entries_;
    LineBatch dump_;
    std::string field_;
    bool field_seen_ = false;
};

QString frame_line(std::mt19937& random)
{
    const FrameBuilder frame = FrameBuilder()
                                   .set("Frame Number", static_cast<int>(random() % 65536))
                                   .set("TX Power", static_cast<int>(random() % 128))
                                   .text_field("F" + std::to_string(random() % 1000));
    switch (random() % 4) {
    case 0: return qt(frame.timestamped_line("0" + std::to_string(random() % 10) + ":00:00"));
    case 1: return qt(frame.hex(true));
    case 2: return QStringLiteral("note ") + QString::number(random() % 100);
    default: return qt(frame.bare_line());
    }
}

QString frame_lines(std::mt19937& random, int count, const QString& line_end)
{
    QStringList lines;
    for (int k = 0; k < count; ++k)
        lines << frame_line(random);
    return lines.join(line_end);
}

} // namespace

class InputTextEdits : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Form1> form;
    std::unique_ptr<FullParse> full;
    std::mt19937 random{7};

    TextBox* box() const { return form->Text8(); }
    QTextDocument* document() const { return box()->document(); }
    int position() { return static_cast<int>(random() % static_cast<unsigned>(document()->characterCount())); }

    QTextCursor cursor_at(int position)
    {
        QTextCursor cursor(document());
        cursor.setPosition(position);
        return cursor;
    }
    QTextCursor selection()
    {
        const int a = position();
        const int b = std::min(document()->characterCount() - 1, a + static_cast<int>(random() % 900));
        QTextCursor cursor = cursor_at(a);
        cursor.setPosition(b, QTextCursor::KeepAnchor);
        return cursor;
    }
    void place_cursor() { box()->setTextCursor(cursor_at(position())); }

    // One edit of a kind a user or the program makes; returns what it was, for failures.
    QString edit()
    {
        static const QString typed = QStringLiteral("8Ee0A9:f \u00E9\u00A0\u20AC\u4E2D");
        switch (random() % 16) {
        case 0:
        case 1:
            place_cursor();
            for (const QChar c : typed.mid(static_cast<int>(random() % typed.size()), 1 + random() % 3)) {
                // A key event that carries its character, as a keyboard layout gives it.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(box(), &press);
            }
            return QStringLiteral("typing");
        case 2:
            place_cursor();
            QTest::keyClick(box(), random() % 2 ? Qt::Key_Backspace : Qt::Key_Delete);
            return QStringLiteral("backspace or delete");
        case 3:
            place_cursor();
            QTest::keyClick(box(), Qt::Key_Return, random() % 3 ? Qt::NoModifier : Qt::ShiftModifier);
            return QStringLiteral("return (shift: a line break inside the block)");
        case 4:
            selection().removeSelectedText();
            return QStringLiteral("deleting across line ends");
        case 5: {
            static const QString ends[] = {QStringLiteral("\r\n"), QStringLiteral("\n"), QStringLiteral("\r")};
            selection().insertText(frame_lines(random, 1 + static_cast<int>(random() % 12), ends[random() % 3]));
            return QStringLiteral("replacing with frame lines");
        }
        case 6:
            document()->undo();
            return QStringLiteral("undo");
        case 7:
            document()->redo();
            return QStringLiteral("redo");
        case 8:
            box()->setTextCursor(selection());
            box()->cut();
            return QStringLiteral("cut");
        case 9: {
            place_cursor();
            const QString text = frame_lines(random, 1 + static_cast<int>(random() % 20), QStringLiteral("\n"));
            QApplication::clipboard()->setText(text);
            if (QApplication::clipboard()->text() == text)
                box()->paste();
            else
                box()->insertPlainText(text);
            return QStringLiteral("paste");
        }
        case 10: {
            // Two changes far apart in one undo step are told as one change spanning both.
            QTextCursor cursor = cursor_at(position());
            cursor.beginEditBlock();
            cursor.insertText(frame_line(random) + QStringLiteral("\n"));
            cursor.setPosition(position());
            cursor.deletePreviousChar();
            cursor.endEditBlock();
            return QStringLiteral("edit block");
        }
        case 11:
            if (random() % 4 == 0) {
                box()->selectAll();
                QTest::keyClicks(box(), QStringLiteral("x"));
                return QStringLiteral("select all and type");
            }
            [[fallthrough]];
        case 12:
            if (random() % 4 == 0) {
                box()->setPlainText(frame_lines(random, static_cast<int>(random() % 300), QStringLiteral("\n")));
                return QStringLiteral("whole text set");
            }
            [[fallthrough]];
        case 13:
            if (random() % 8 == 0) {
                box()->clear();
                return QStringLiteral("clear");
            }
            [[fallthrough]];
        default:
            cursor_at(position()).insertText(frame_line(random) + QStringLiteral("\n"));
            return QStringLiteral("a line inserted");
        }
    }

    // The empty text when the window shows what the full parse gives, else the first
    // difference. Of the hidden panes, the rows a change can have added (newest rows),
    // unless all: the rows before them were compared after the changes before.
    QString difference(int newest_rows = -1) const
    {
        std::string bytes;
        box()->crlf_bytes(bytes);
        const auto* input = box()->findChild<InputText*>();
        if (input == nullptr)
            return QStringLiteral("Text8 has no InputText");
        if (input->bytes() != bytes)
            return QStringLiteral("the parser's text is not the box's");
        std::size_t b = 0;
        if (input->blocks().size() != static_cast<std::size_t>(document()->blockCount()))
            return QStringLiteral("%1 blocks outlined of %2").arg(input->blocks().size()).arg(document()->blockCount());
        for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next(), ++b) {
            std::string block_bytes;
            code_page::append_crlf_bytes(block.text(), block_bytes);
            const InputBlock expected = outline_block(block_bytes);
            const InputBlock& outlined = input->blocks()[b];
            if (outlined.bytes != expected.bytes || outlined.lines != expected.lines
                || outlined.frames != expected.frames)
                return QStringLiteral("the outline of block %1").arg(b);
        }
        const std::string state = telemetry_difference(form->telemetry(), full->state);
        if (!state.empty())
            return QString::fromStdString(state);
        const auto same_rows = [newest_rows](const BoundedLineModel& a, const BoundedLineModel& b) {
            if (a.rowCount() != b.rowCount())
                return false;
            const int from = newest_rows < 0 ? 0 : std::max(0, a.rowCount() - newest_rows);
            for (int row = from; row < a.rowCount(); ++row)
                if (a.line(row) != b.line(row))
                    return false;
            return true;
        };
        if (!same_rows(*form->List1_entries(), full->list1))
            return QStringLiteral("List1");
        if (!same_rows(*form->Text3_lines(), full->text3))
            return QStringLiteral("Text3");
        if (form->Text4()->text() != full->text4)
            return QStringLiteral("Text4");
        return {};
    }

    void start(const QString& text)
    {
        full = std::make_unique<FullParse>();
        form = std::make_unique<Form1>();
        // After the window's own handler: the same change, parsed in full.
        connect(box(), &QPlainTextEdit::textChanged, form.get(), [this] {
            std::string bytes;
            box()->crlf_bytes(bytes);
            full->parse(bytes);
        });
        box()->setPlainText(text);
        QCoreApplication::processEvents();
    }

private slots:
    void cleanup()
    {
        form.reset();
        full.reset();
    }

    void randomEditsOfAFewHundredFrames()
    {
        start(frame_lines(random, 300, QStringLiteral("\n")));
        QCOMPARE(difference(), QString());
        for (int step = 0; step < 500; ++step) {
            const QString what = edit();
            QCoreApplication::processEvents(); // the box's undo rule runs after the change
            // A change parses the text once, a few lines more than it had before at most.
            const QString found = difference(step % 50 == 49 ? -1 : 2 * document()->blockCount() + 2000);
            if (!found.isEmpty())
                QFAIL(qPrintable(QStringLiteral("step %1, %2: %3").arg(step).arg(what, found)));
            // Kept to a few hundred lines, so undo stays on and the steps stay quick.
            if (document()->blockCount() > 600) {
                QTextCursor cursor = cursor_at(0);
                cursor.setPosition(document()->findBlockByNumber(300).position(), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
                QCOMPARE(difference(), QString());
            }
        }
    }

    // More than the hidden panes keep: the lines between the store's frames and the newest
    // ones are only counted.
    void editsOfALogLongerThanThePanesKeep()
    {
        const int kept = static_cast<int>(BoundedLineModel::kMaxLines);
        start(frame_lines(random, 2 * kept + 500, QStringLiteral("\n")));
        QVERIFY(form->telemetry().Frame_Count > kept);
        QCOMPARE(difference(), QString());
        const auto at_block = [this](int block, int column) {
            return cursor_at(document()->findBlockByNumber(block).position() + column);
        };
        const int middle = document()->blockCount() / 2;
        const int last = document()->blockCount() - 1;
        struct Step {
            const char* what;
            std::function<void()> run;
        };
        const std::vector<Step> steps = {
            {"type at the start", [&] { at_block(0, 0).insertText(QStringLiteral("A")); }},
            {"erase it", [&] { at_block(0, 0).deleteChar(); }},
            {"break the 50th line", [&] { at_block(50, 3).insertText(QStringLiteral("\n")); }},
            {"type in the middle", [&] { at_block(middle, 20).insertText(QStringLiteral("7")); }},
            {"type at the end", [&] { QTextCursor c(document()); c.movePosition(QTextCursor::End); c.insertText("8"); }},
            {"a line break inside the last block", [&] {
                 at_block(last, 1).insertText(QString(QChar::LineSeparator));
             }},
            {"delete lines from the middle to the end", [&] {
                 QTextCursor c = at_block(middle, 5);
                 c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
                 c.removeSelectedText();
             }},
            {"paste frames at the start", [&] {
                 at_block(0, 0).insertText(frame_lines(random, kept, QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
             }},
            {"delete the first 120 lines", [&] {
                 QTextCursor c = at_block(0, 0);
                 c.setPosition(document()->findBlockByNumber(120).position(), QTextCursor::KeepAnchor);
                 c.removeSelectedText();
             }},
        };
        for (const Step& step : steps) {
            step.run();
            QCoreApplication::processEvents();
            const QString found = difference();
            if (!found.isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(step.what), found)));
        }
    }
};

QTEST_MAIN(InputTextEdits)
#include "test_input_text.moc"
