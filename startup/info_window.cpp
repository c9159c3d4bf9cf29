#include "info_window.h"

#include "font_substitutes.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QRadialGradient>
#include <QScreen>

namespace tavik {

namespace {

// Designer sizes are in twips; 15 twips make one pixel at 96 dots per inch.
QRect twips(int left, int top, int width, int height)
{
    return {left / 15, top / 15, width / 15, height / 15};
}

QFont sans_font(double points, bool bold = false, bool underline = false)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

QLabel* make_label(QWidget* parent, const char* name, const QRect& place, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(place);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

void set_text_colour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// A small satellite over a ground station's dish, with the downlink between them.
QPixmap draw_picture()
{
    constexpr int kWidth = 300;
    constexpr int kHeight = 344;
    QPixmap picture(kWidth, kHeight);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0.0, QColor(8, 14, 40));
    sky.setColorAt(0.75, QColor(30, 60, 120));
    sky.setColorAt(1.0, QColor(70, 110, 160));
    p.fillRect(picture.rect(), sky);

    // Stars on a fixed pattern, so every opening shows the same sky.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 230));
    for (int i = 0; i < 40; ++i) {
        const int x = (i * 73 + 17) % kWidth;
        const int y = (i * 41 + 11) % 220;
        const double r = (i % 3 == 0) ? 1.4 : 0.8;
        p.drawEllipse(QPointF(x, y), r, r);
    }

    // Earth's limb.
    QRadialGradient earth(QPointF(150, 620), 340);
    earth.setColorAt(0.0, QColor(40, 120, 60));
    earth.setColorAt(0.9, QColor(30, 90, 50));
    earth.setColorAt(1.0, QColor(120, 180, 230));
    p.setBrush(earth);
    p.drawEllipse(QPointF(150, 620), 340, 340);

    // Satellite: a cube with two solar wings and a whip antenna.
    p.save();
    p.translate(190, 90);
    p.rotate(-18);
    p.setPen(QPen(QColor(20, 20, 30), 1));
    for (int side : {-1, 1}) {
        const QRectF wing(side < 0 ? -98 : 22, -14, 76, 28);
        p.setBrush(QColor(30, 50, 130));
        p.drawRect(wing);
        p.setPen(QPen(QColor(120, 150, 220), 1));
        for (int k = 1; k < 4; ++k)
            p.drawLine(QPointF(wing.left() + k * 19, wing.top()), QPointF(wing.left() + k * 19, wing.bottom()));
        p.drawLine(QPointF(wing.left(), 0), QPointF(wing.right(), 0));
        p.setPen(QPen(QColor(20, 20, 30), 1));
        p.setBrush(QColor(170, 170, 175));
        p.drawRect(QRectF(side < 0 ? -22 : 16, -2, 6, 4));
    }
    QLinearGradient body(-16, -16, 16, 16);
    body.setColorAt(0.0, QColor(235, 200, 90));
    body.setColorAt(1.0, QColor(160, 120, 40));
    p.setBrush(body);
    p.drawRect(QRectF(-16, -16, 32, 32));
    p.setPen(QPen(QColor(220, 220, 220), 1.5));
    p.drawLine(QPointF(0, 16), QPointF(-6, 44));
    p.restore();

    // Downlink: arcs spreading from the satellite towards the dish.
    p.setBrush(Qt::NoBrush);
    for (int k = 0; k < 4; ++k) {
        p.setPen(QPen(QColor(255, 220, 120, 220 - k * 45), 2));
        const double r = 26 + k * 18;
        p.drawArc(QRectF(175 - r, 125 - r, 2 * r, 2 * r), 200 * 16, 60 * 16);
    }

    // Ground station: a dish on a mast, looking up at the satellite.
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(QRectF(66, 270, 8, 46));
    p.drawRect(QRectF(50, 312, 40, 8));
    p.save();
    p.translate(70, 268);
    p.rotate(-35);
    QPainterPath dish;
    dish.moveTo(-38, -4);
    dish.quadTo(0, 40, 38, -4);
    dish.closeSubpath();
    p.setBrush(QColor(235, 235, 240));
    p.drawPath(dish);
    p.drawLine(QPointF(0, 14), QPointF(0, -26));
    p.setBrush(QColor(200, 60, 40));
    p.drawEllipse(QPointF(0, -28), 4, 4);
    p.restore();

    p.setPen(QColor(230, 235, 255));
    p.setFont(sans_font(10, true));
    p.drawText(QRectF(0, kHeight - 24, kWidth - 30, 20), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("TAVIK"));
    return picture;
}

QPointer<Info>& open_info()
{
    static QPointer<Info> info;
    return info;
}

} // namespace

QString info_version_text()
{
    return QStringLiteral("Version ") + kInfoVersionNumber + QStringLiteral("    (") + kInfoBuildDate
        + QStringLiteral(")");
}

QString info_disclaimer_text()
{
    return QStringLiteral(
        "This program is provided \"as is\", without warranty of any kind, express or "
        "implied, including but not limited to the warranties of merchantability, fitness "
        "for a particular purpose and non-infringement. In no event shall the authors be "
        "liable for any claim, damages or other liability arising from, out of or in "
        "connection with the program or its use. Decoded values are shown as they were "
        "received and may be wrong; do not rely on them where an error could cause harm.");
}

Info* Info::show_info()
{
    QPointer<Info>& info = open_info();
    if (!info) {
        info = new Info;
        info->show();
    }
    info->setWindowState(info->windowState() & ~Qt::WindowMinimized);
    info->raise();
    info->activateWindow();
    return info;
}

Info* Info::open_instance()
{
    return open_info();
}

Info::Info(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    // Shown without the main window too (tests, tools).
    install_font_substitutes();
    setObjectName(QStringLiteral("Info"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Info"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(9675 / 15, 5340 / 15);
    setFont(sans_font(8.25));

    // White everywhere: the window, its labels and the frame.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    auto* title = make_label(this, "Label1", twips(120, 120, 4695, 375),
                             QStringLiteral("TAVIK LoRa Telemetry Decoder"));
    title->setFont(sans_font(13.5));
    set_text_colour(title, QColor(0, 64, 0));

    make_label(this, "Label3", twips(120, 600, 3255, 255),
               QStringLiteral("Decoder for the TAVIK downlink"));

    auto* mark = make_label(this, "Label8", twips(120, 840, 735, 255), QStringLiteral("QZ0XX"));
    mark->setFont(sans_font(8.25, true));
    set_text_colour(mark, Qt::black);

    auto* frame = new QGroupBox(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setGeometry(twips(120, 1200, 3135, 615));
    auto* version = make_label(frame, "Label2", twips(120, 240, 2895, 255), QString());
    version->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    make_label(this, "Label6", twips(120, 1920, 855, 255), QStringLiteral("Homepage:"));
    make_label(this, "Label7", twips(120, 2280, 615, 255), QStringLiteral("e-mail:"));
    // Coloured and underlined like links, but plain labels: nothing happens on a click.
    auto* homepage = make_label(this, "Label4", twips(1080, 1920, 1815, 255),
                                QStringLiteral("tavik.example.org"));
    auto* mail = make_label(this, "Label5", twips(1080, 2280, 1815, 255),
                            QStringLiteral("tavik@example.org"));
    for (QLabel* link : {homepage, mail}) {
        link->setFont(sans_font(8.25, false, true));
        set_text_colour(link, QColor(0, 0, 255));
    }

    auto* disclaimer = make_label(this, "Label11", twips(240, 2880, 5055, 2295), QString());
    QFont arial(QStringLiteral("Arial"));
    arial.setStyleHint(QFont::SansSerif);
    arial.setPointSizeF(8.25);
    disclaimer->setFont(arial);
    disclaimer->setWordWrap(true);
    set_text_colour(disclaimer, QColor(128, 128, 128));

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(twips(5400, 0, 4500, 5160));
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image->setPixmap(draw_picture());

    Form_Load();
    centre_on_screen();
}

QLabel* Info::label(int number) const
{
    return findChild<QLabel*>(QStringLiteral("Label%1").arg(number));
}

void Info::Form_Load()
{
    label(2)->setText(info_version_text());
    label(11)->setText(info_disclaimer_text());
}

void Info::centre_on_screen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

} // namespace tavik
