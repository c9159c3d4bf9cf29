// Form1: the window, its controls at their places, the menus and the load step.
#include "form1.h"
#include "history_menu.h"
#include "limit_markers.h"
#include "open_history.h"
#include "receive_menu.h"

#include "background_job.h"
#include "bounded_line_model.h"
#include "chart_rows.h"
#include "code_page.h"
#include "config_file.h"
#include "connection_interrupter.h"
#include "described_box.h"
#include "frame_box.h"
#include "input_text.h"
#include "message_box.h"
#include "option_group.h"
#include "record_scroll_bar.h"
#include "text_box.h"
#include "twips.h"
#include "window_fonts.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStringDecoder>

#include <cstdlib>
#include <string>
#include <vector>

namespace tavik {

namespace {

constexpr int kClientWidthTwips = 9975;
constexpr int kClientHeightTwips = 11865;

const QString kCaption = QStringLiteral("TAVIK LoRa Telemetry Decoder (QZ0XX)");
const QString kApplicationName = QStringLiteral("TAVIK LoRa Telemetry Decoder");

// Parameter index of each grid cell, row by row, columns 1 to 3.
constexpr int kGrid[15][3] = {
    {0, 3, 4},    {1, 10, 5},   {7, 11, 6},   {8, 12, 14},  {16, 13, 15},
    {2, 9, 17},   {18, 20, 19}, {21, 23, 22}, {24, 26, 25}, {27, 29, 28},
    {30, 32, 31}, {33, 35, 34}, {36, 38, 37}, {39, 41, 40}, {42, 44, 43},
};

void set_colours(QWidget* w, const QColor& base, const QColor& text)
{
    QPalette p = w->palette();
    if (base.isValid())
        p.setColor(QPalette::Base, base);
    if (text.isValid())
        p.setColor(QPalette::Text, text);
    w->setPalette(p);
}

template <class W>
W* place(W* w, const char* name, QRect geometry)
{
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

QString array_name(const char* name, int i)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(i);
}

// conf.ini is plain text; on this system that is normally UTF-8, older files may be 8-bit.
QString path_text(const std::string& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return utf8.hasError() ? code_page::to_unicode(bytes) : text;
}

} // namespace

Form1::Form1(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                              | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                              | Qt::MSWindowsFixedSizeDialogHint)
{
    install_font_substitutes();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);

    // Making the menu bar loads the image plugins for its icon but measures no text, so
    // it goes first, while the font configuration is still loading on its own thread.
    build_menus();
    add_job_ = new archive::BackgroundJob;
    wait_for_font_configuration();
    // Menus, message boxes and the text boxes' first layout take the system font, so
    // start-up loads no other font for them. The menu bar gets it before the window's
    // own, which it would otherwise take up.
    const QFont classic = system_font();
    QApplication::setFont(classic);
    menuBar()->setFont(classic);
    setFont(window_font("MS Sans Serif", 9.75, true));
    build_controls();
    build_grid();

    previous_notifier_ = set_message_notifier([this](std::string_view message) {
        information_box(this, kApplicationName, code_page::to_unicode(message));
    });

    Form_Load();
    show_limits(history::load_limits(QApplication::applicationDirPath()));

    // The client area below the menu bar keeps its designed size; the user cannot resize.
    setFixedSize(px(kClientWidthTwips), px(kClientHeightTwips) + menuBar()->sizeHint().height());
    if (QScreen* s = screen()) {
        QRect centred(QPoint(), size());
        centred.moveCenter(s->availableGeometry().center());
        move(centred.topLeft());
    }
}

Form1::~Form1()
{
    // Reception ends while the form is whole: its archiver stores what it still holds in
    // the archive the form names, and asks the form which that is.
    delete findChild<ReceiveMenu*>(QString(), Qt::FindDirectChildrenOnly);
    if (add_interrupter_)
        add_interrupter_->interrupt();
    delete add_job_; // first, while everything its end could reach is still there
    add_job_ = nullptr;
    set_message_notifier(std::move(previous_notifier_));
}

void Form1::build_controls()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(px(kClientWidthTwips), px(kClientHeightTwips));
    client->setAutoFillBackground(true);
    client->setBackgroundRole(QPalette::Button); // the button-face colour
    setCentralWidget(client);

    const QFont sans825 = window_font("MS Sans Serif", 8.25);
    // Controls take their font from here while they are made; the window's own is for
    // Frame1's caption alone.
    client->setFont(sans825);
    const QFont mono825 = window_font("Consolas", 8.25);
    const QColor face = palette().color(QPalette::Button);

    text8_ = place(new TextBox(client), "Text8", twips_rect(120, 0, 9735, 2295));
    text8_->setFont(window_font("Consolas", 9));
    text8_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text8_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Frame lines have no spaces to wrap at; looking for word boundaries in a long line
    // costs time by the square of its length (a line of 1 MB froze the window 20 s).
    text8_->setWordWrapMode(QTextOption::WrapAnywhere);
    set_colours(text8_, QColor(240, 240, 240), QColor());
    input_text_ = new InputText(text8_->document(), [this] { return adding_to_archive(); }, text8_);

    frame2_ = place(new FrameBox(QStringLiteral("Telemetry"), client), "Frame2",
                    twips_rect(120, 2400, 9735, 4095));
    frame2_->setFont(window_font("MS Sans Serif", 8.25, true));

    text4_ = place(new QLineEdit(client), "Text4", twips_rect(7080, 6600, 2775, 345));
    text4_->setFont(sans825);

    frame1_ = place(new FrameBox(client), "Frame1", twips_rect(120, 6960, 9735, 4335));
    frame1_->setFont(font());

    mschart1_ = place(new ChartRows(frame1_), "MSChart1", twips_rect(120, 240, 9495, 3975));
    mschart1_->setToolTip(QStringLiteral("graphical value"));

    command1_ = place(new QPushButton(QStringLiteral("S"), client), "Command1",
                      twips_rect(120, 11400, 495, 375));
    command1_->setFont(sans825);

    text7_ = place(new QLineEdit(client), "Text7", twips_rect(720, 11400, 7095, 255));
    text7_->setFont(sans825);
    text7_->setFrame(false);
    set_colours(text7_, face, QColor(128, 128, 128));
    describe_text_line(text7_, QStringLiteral("Status"));
    // A message longer than the line shows its beginning, as the value boxes do: setText
    // leaves the cursor, and so the view, at its end ("...archive.sqlite yet; File >").
    // Not while the user types into the line.
    connect(text7_, &QLineEdit::textChanged, text7_, [box = text7_] {
        if (!box->hasFocus())
            box->setCursorPosition(0);
    });

    text2_ = place(new QLineEdit(client), "Text2", twips_rect(7920, 11400, 735, 285));
    text2_->setFont(sans825);
    text2_->setFrame(false);
    text2_->setReadOnly(true);
    set_colours(text2_, face, palette().color(QPalette::WindowText));
    describe_text_line(text2_, QStringLiteral("Record counter"));

    hscroll1_ = place(new RecordScrollBar(client), "HScroll1", twips_rect(8760, 11400, 1095, 375));
    hscroll1_->set_bar_minimum(1);
    hscroll1_->setValue(1);
    hscroll1_->setEnabled(false);

    // Beyond the client width: parts of the window that are never seen.
    picture2_ = place(new QLabel(client), "Picture2", twips_rect(10680, 360, 855, 495));

    list1_ = place(new QListView(client), "List1", twips_rect(10800, 1560, 8175, 2205));
    list1_->setFont(mono825);
    list1_->setUniformItemSizes(true);
    list1_model_ = new BoundedLineModel(list1_);
    list1_->setModel(list1_model_);

    // Every parse appends the whole input's dump again. A list of the newest lines scrolls
    // like a read-only text pane, without the cost of trimming a text document.
    text3_ = place(new QListView(client), "Text3", twips_rect(10800, 3960, 8175, 3495));
    text3_->setFont(mono825);
    text3_->setUniformItemSizes(true);
    text3_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text3_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text3_model_ = new BoundedLineModel(text3_);
    text3_->setModel(text3_model_);

    text5_ = place(new TextBox(client), "Text5", twips_rect(10800, 7680, 8175, 2895));
    text5_->setFont(mono825);
    text5_->setLineWrapMode(QPlainTextEdit::NoWrap);

    text6_ = place(new QLineEdit(client), "Text6", twips_rect(10800, 10920, 8295, 360));
    text6_->setFont(window_font("Consolas", 8.25, true));

    // Hidden as well as out of reach: Tab never lands in them, and showing the window
    // spends nothing on them.
    for (QWidget* pane : {static_cast<QWidget*>(list1_), static_cast<QWidget*>(text3_),
                          static_cast<QWidget*>(text5_), static_cast<QWidget*>(text6_)})
        pane->setVisible(false);

    connect(text8_, &QPlainTextEdit::textChanged, this, &Form1::Text8_Change);
    connect(text5_, &QPlainTextEdit::textChanged, this, &Form1::Text5_Change);
    connect(hscroll1_, &QScrollBar::valueChanged, this, [this] { HScroll1_Change(); });
    connect(command1_, &QPushButton::clicked, this, &Form1::Command1_Click);
}

void Form1::build_grid()
{
    const QFont grid_font = window_font("MS Sans Serif", 8.25);
    options_ = new OptionGroup(this);
    for (int row = 0; row < 15; ++row) {
        const int top = 360 + 240 * row;
        for (int column = 0; column < 3; ++column) {
            const int i = kGrid[row][column];
            const int left = 120 + 3240 * column;

            auto* option = new QRadioButton(frame2_);
            option->setObjectName(array_name("Option1", i));
            option->setGeometry(twips_rect(left, top, 1815, 255));
            option->setFont(grid_font);
            options_->add(option, i);
            option1_[static_cast<std::size_t>(i)] = option;

            auto* box = new QLineEdit(frame2_);
            box->setObjectName(array_name("Text1", i));
            box->setGeometry(twips_rect(left + 1920, top, 615, 285));
            box->setFont(grid_font);
            box->setReadOnly(true);
            const Parameter& p = Parameter_Table[static_cast<std::size_t>(i)];
            describe_value_box(box, QString::fromLatin1(p.caption), QString::fromLatin1(p.unit));
            text1_[static_cast<std::size_t>(i)] = box;

            auto* unit = new QLabel(frame2_);
            unit->setObjectName(array_name("Label2", i));
            unit->setGeometry(twips_rect(left + 2640, top, 375, 255));
            unit->setFont(grid_font);
            label2_[static_cast<std::size_t>(i)] = unit;
        }
    }
    // The value box of a row reaches into the row below; keep each row's box above it.
    for (QLineEdit* box : text1_)
        box->raise();
    connect(options_, &OptionGroup::clicked, this, &Form1::Option1_Click);
}

void Form1::show_limits(history::LimitsFile limits)
{
    if (!limits.problems.empty()) {
        text7_->setText(QString::fromStdString(limits.problems.front().text()));
    }
    new LimitMarkers(this, std::move(limits));
}

void Form1::build_menus()
{
    QMenuBar* bar = menuBar();

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("MnuFile"));
    mnu_save_tlm_ = file->addAction(QStringLiteral("Save TLM"));
    mnu_save_tlm_->setObjectName(QStringLiteral("MnuSaveTLM"));
    mnu_add_to_archive_ = file->addAction(QStringLiteral("Add to archive..."));
    mnu_add_to_archive_->setObjectName(QStringLiteral("MnuAddToArchive"));
    menu_file_exit_ = file->addAction(QStringLiteral("Exit"));
    menu_file_exit_->setObjectName(QStringLiteral("MenuFileExit"));

    new ReceiveMenu(this, bar);
    new HistoryMenu(this, bar);

    // A command on the bar itself, not a menu.
    mnu_info_ = bar->addAction(QStringLiteral("Info"));
    mnu_info_->setObjectName(QStringLiteral("MnuInfo"));

    connect(mnu_save_tlm_, &QAction::triggered, this, &Form1::MnuSaveTLM_Click);
    connect(mnu_add_to_archive_, &QAction::triggered, this, &Form1::MnuAddToArchive_Click);
    connect(menu_file_exit_, &QAction::triggered, this, &Form1::MenuFileExit_Click);
    connect(mnu_info_, &QAction::triggered, this, &Form1::MnuInfo_Click);
}

void Form1::Set_Captions()
{
    for (int i = 0; i < kParameterCount; ++i) {
        const Parameter& p = Parameter_Table[static_cast<std::size_t>(i)];
        skip_on_failure([&] { Option1(i)->setText(QString::fromLatin1(p.caption)); });
        if (p.unit[0] != '\0')
            skip_on_failure([&] { Label2(i)->setText(QString::fromLatin1(p.unit)); });
    }
}

void Form1::Form_Load()
{
    Set_Captions();

    // The user's conf.ini first, then the one beside the program: its keys win.
    const std::vector<std::string> config_files = config_paths(
        QCoreApplication::applicationDirPath().toStdString(), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    skip_on_failure([&] {
        const Startup_Settings settings = read_config_files(config_files);
        image_path_ = path_text(settings.Image_Path);
        archive_location_ = path_text(settings.Archive_Location);
        command1_->setVisible(settings.snapshot_button_shown);
    });

    // The snapshot surface is never shown; it only holds the last snapshot's image.
    picture2_->setVisible(false);
    picture2_->setScaledContents(false);
}

void Form1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The snapshot surface covers the whole client area.
    if (picture2_ != nullptr && centralWidget() != nullptr)
        picture2_->setGeometry(centralWidget()->rect());
}

void Form1::MenuFileExit_Click()
{
    // Every window of the program closes with it, the information window included.
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

QString Form1::text8_text() const
{
    return text8_->crlf_text();
}

} // namespace tavik
