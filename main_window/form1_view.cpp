// Form1's behaviour: the parse on every change of the input, the refresh after it, the
// record view with its scroll bar, the selection of a parameter and its chart.
#include "form1.h"

#include "bounded_line_model.h"
#include "chart_rows.h"
#include "code_page.h"
#include "hex_dump_joiner.h"
#include "input_parser.h"
#include "input_text.h"
#include "option_group.h"
#include "record_scroll_bar.h"
#include "text_box.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <charconv>
#include <vector>

namespace tavik {

namespace {

const QColor kWhite(255, 255, 255);
const QColor kLightYellow(255, 255, 192);

// "#100 / 100" is wider than the box; like the value boxes, it shows its beginning.
void show_counter(QLineEdit* box, int value, int maximum)
{
    box->setText(QStringLiteral("#%1 / %2").arg(value).arg(maximum));
    box->setCursorPosition(0);
}

// Collects what one parse writes beside the records, so the widgets take it in one go.
class WindowSink : public DecoderSink {
public:
    WindowSink(LineBatch& list1, LineBatch& text3)
        : entries(list1)
        , dump(text3)
    {
        entries.clear();
        dump.clear();
    }

    void list_entry(std::size_t line_length, std::int64_t count_before) override
    {
        char text[48];
        char* end = std::to_chars(text, text + 20, line_length).ptr;
        *end++ = ' ';
        *end++ = ':';
        *end++ = ' ';
        end = std::to_chars(end, text + sizeof text, count_before).ptr;
        entries.add(std::string_view(text, static_cast<std::size_t>(end - text)));
    }

    void dump_line(std::string_view line) override
    {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        dump.add(line);
    }

    void text_field(std::string_view bytes) override
    {
        last_text_field.assign(bytes);
        has_text_field = true;
    }

    LineBatch& entries;
    LineBatch& dump;
    std::string last_text_field;
    bool has_text_field = false;
};

} // namespace

int Form1::shown_record_count() const
{
    return static_cast<int>(std::clamp<std::int64_t>(telemetry_.Frame_Count, 0, kStoreSlots));
}

QString Form1::too_many_frames_notice(std::int64_t frame_count)
{
    return QStringLiteral("%1 frames found; the first %2 are shown").arg(frame_count).arg(kStoreSlots);
}

void Form1::Text8_Change()
{
    WindowSink sink(list1_batch_, text3_batch_);
    // List1 and Text3 keep only their newest lines; the lines of a long log that neither
    // fill the store nor reach those panes are only counted.
    Parse_Input_For_Newest(telemetry_, input_text_->bytes(), input_text_->blocks(), BoundedLineModel::kMaxLines,
                           sink);

    list1_model_->append(sink.entries);
    text3_model_->append(sink.dump);
    if (sink.has_text_field)
        text4_->setText(code_page::to_display(sink.last_text_field));

    update_frame_count_notice();
    refresh_after_input();
}

void Form1::update_frame_count_notice()
{
    if (telemetry_.Frame_Count > kStoreSlots) {
        frame_count_notice_ = too_many_frames_notice(telemetry_.Frame_Count);
        text7_->setText(frame_count_notice_);
    } else if (!frame_count_notice_.isEmpty()) {
        // Clear our own notice only; a status the user has not seen yet stays.
        if (text7_->text() == frame_count_notice_)
            text7_->clear();
        frame_count_notice_.clear();
    }
}

void Form1::refresh_after_input()
{
    const int count = shown_record_count();
    skip_on_failure([&] { hscroll1_->setEnabled(true); });
    skip_on_failure([&] { show_counter(text2_, hscroll1_->value(), count); });
    skip_on_failure([&] { hscroll1_->set_bar_maximum(count); }); // may run HScroll1_Change
    skip_on_failure([&] { Show_Record(hscroll1_->value()); });
    skip_on_failure([&] { options_->turn_on(5); });               // may run Option1_Click(5)
    skip_on_failure([&] { Plot_Parameter(5); });
}

void Form1::Show_Record(int n)
{
    const Tlm_Record& record = telemetry_.Tlm_Store.slot(n);
    for (int i = 0; i < kParameterCount; ++i) {
        QLineEdit* box = Text1(i);
        const QString text = QString::fromStdString(grid_text(record, i));
        if (box->text() == text)
            continue; // a keystroke shows the same record again: spare the repaint
        box->setText(text);
        box->setCursorPosition(0); // a long raw text shows its beginning
    }
}

void Form1::HScroll1_Change()
{
    const int value = hscroll1_->value();
    show_counter(text2_, value, hscroll1_->bar_maximum());
    if (value > 0)
        skip_on_failure([&] { Show_Record(value); });
}

void Form1::set_box_colour(int i, const QColor& colour)
{
    if (i < 0 || i >= kParameterCount)
        throw Step_Failure("no value box " + std::to_string(i));
    QLineEdit* box = Text1(i);
    QPalette p = box->palette();
    p.setColor(QPalette::Base, colour);
    box->setPalette(p);
}

void Form1::Option1_Click(int i)
{
    for (int k = 0; k < kParameterCount; ++k)
        skip_on_failure([&] { set_box_colour(k, kWhite); });
    skip_on_failure([&] { set_box_colour(i, kLightYellow); });
    skip_on_failure([&] { options_->turn_off_all_except(i); });
    skip_on_failure([&] { hscroll1_->set_bar_maximum(shown_record_count()); }); // may run HScroll1_Change
    skip_on_failure([&] { show_counter(text2_, hscroll1_->value(), hscroll1_->bar_maximum()); });
    skip_on_failure([&] { Plot_Parameter(i); });
}

void Form1::Plot_Parameter(int i)
{
    if (i < 0 || i >= kParameterCount)
        throw Step_Failure("no parameter " + std::to_string(i));

    QString caption = Option1(i)->text();
    while (caption.endsWith(u' '))
        caption.chop(1);
    const QString unit = Label2(i)->text();
    if (!unit.isEmpty())
        caption += QStringLiteral(" [") + unit + QStringLiteral("] ");
    frame1_->setTitle(caption);

    mschart1_->set_row_count(shown_record_count());
    const int rows = mschart1_->row_count();
    for (int r = 1; r <= rows; ++r) {
        mschart1_->set_row(r);
        mschart1_->set_column(1);
        const Tlm_Record& record = telemetry_.Tlm_Store.slot(r);
        mschart1_->set_data(QString::fromStdString(value_text(record.Values[static_cast<std::size_t>(i)])));
        mschart1_->set_row_label(record.Time_Label.empty() ? QString::number(r)
                                                           : code_page::to_unicode(record.Time_Label));
    }
}

void Form1::Text5_Change()
{
    const std::string joined = Join_Hex_Dump(code_page::to_bytes(text5_->crlf_text()));
    text6_->setText(code_page::to_unicode(joined));
}

} // namespace tavik
