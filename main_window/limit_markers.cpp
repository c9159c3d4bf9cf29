/*
 * LimitMarkers puts a narrow coloured strip beside each of the form's value boxes and keeps it in
 * step with that box's text. On each text change the text becomes a number: raw members go through
 * their reader, others are parsed as a double. The limits file classifies that number under the
 * parameter's caption, and the result is kept for level(). Text that yields no number gives
 * Level::None and hides the strip.
 */
#include "limit_markers.h"

#include "form1.h"
#include "plot_parameters.h"
#include "telemetry.h"

#include <QLineEdit>
#include <QPainter>

#include <cmath>

namespace tavik {

namespace {

constexpr int kMarkerWidth = 4; // px; the gap to the unit is about 7

// Paints itself in its colour whatever the style does with backgrounds.
class Mark : public QWidget {
public:
    using QWidget::QWidget;
    void set_colour(const QColor& colour)
    {
        colour_ = colour;
        update();
    }
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

private:
    QColor colour_;
};

} // namespace

LimitMarkers::LimitMarkers(Form1* form, history::LimitsFile limits)
    : QObject(form), form_(form), limits_(std::move(limits))
{
    setObjectName(QStringLiteral("LimitMarkers"));
    for (int i = 0; i < kParameterCount; ++i) {
        QLineEdit* box = form->Text1(i);
        // The mark shares the box's parent, so the box's geometry places it directly: 2 px right
        // of the box, inset 2 px top and bottom.
        auto* mark = new Mark(box->parentWidget());
        mark->setObjectName(QStringLiteral("LimitMarker%1").arg(i));
        const QRect r = box->geometry();
        mark->setGeometry(r.right() + 2, r.top() + 2, kMarkerWidth, r.height() - 4);
        mark->hide();
        markers_.push_back(mark);
        levels_.push_back(history::Level::None);
        // A change in box i reclassifies only i; the update just below covers the text already
        // present.
        connect(box, &QLineEdit::textChanged, this, [this, i] { update(i); });
        update(i);
    }
}

const QColor LimitMarkers::kRed(220, 0, 0);
const QColor LimitMarkers::kYellow(240, 200, 0);

history::Level LimitMarkers::level(int i) const
{
    // at() throws for an index outside the boxes.
    return levels_.at(static_cast<std::size_t>(i));
}

void LimitMarkers::update(int i)
{
    const Parameter& p = Parameter_Table[static_cast<std::size_t>(i)];
    const std::string text = form_->Text1(i)->text().toStdString();
    // NaN stands for "no number", so empty or unparsable text ends as None and is never
    // classified.
    double value = std::nan("");
    if (!text.empty()) {
        if (p.raw_member) {
            value = history::value_from_raw_text(text, p.reader);
        } else {
            bool ok = false;
            value = QString::fromStdString(text).toDouble(&ok);
            if (!ok)
                value = std::nan("");
        }
    }
    const history::Level level = std::isnan(value) ? history::Level::None : limits_.classify(p.caption, value);
    levels_[static_cast<std::size_t>(i)] = level;
    auto* mark = static_cast<Mark*>(markers_[static_cast<std::size_t>(i)]);
    if (level == history::Level::None) {
        mark->hide();
        return;
    }
    mark->set_colour(level == history::Level::Red ? kRed : kYellow);
    mark->setToolTip(level == history::Level::Red ? QStringLiteral("outside the red limit of limits.ini")
                                                  : QStringLiteral("in the yellow band of limits.ini"));
    mark->show();
    // Raised so a sibling created after it cannot paint over the strip.
    mark->raise();
}

} // namespace tavik
