#include "snapshot.h"

#include <QDir>
#include <QMainWindow>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <set>

namespace tavik {

QString snapshot_file_name(const QString& image_path, const QDate& date)
{
    return image_path + QStringLiteral("tavik_") + date.toString(QStringLiteral("ddMMyyyy"))
        + QStringLiteral(".bmp");
}

QString png_status_name(const QString& bitmap_path)
{
    static const QString bmp = QStringLiteral(".bmp");
    if (!bitmap_path.endsWith(bmp))
        return bitmap_path;
    return bitmap_path.chopped(bmp.size()) + QStringLiteral(".png");
}

QWidget* client_area(QWidget* window)
{
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->centralWidget())
        return main->centralWidget();
    return window;
}

void cover_client_area(QWidget* picture, QWidget* window)
{
    if (!picture || !window)
        return;
    QWidget* client = client_area(window);
    QPoint top_left = client->mapTo(window, QPoint(0, 0));
    if (QWidget* parent = picture->parentWidget(); parent && parent != window)
        top_left = parent->mapFrom(window, top_left);
    picture->setGeometry(QRect(top_left, client->size()));
}

QImage capture_client_area(QWidget* window, const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    QWidget* client = client_area(window);
    // Parts of the surface beyond the client area (none when it covers it exactly) stay
    // in the window's background colour rather than undefined memory.
    image.fill(client->palette().color(client->backgroundRole()));
    QPainter painter(&image);
    client->render(&painter, QPoint(0, 0), QRegion(QRect(QPoint(0, 0), size)),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

QStringList converter_arguments(const QString& bitmap_path)
{
    // An IMAGE_PATH that starts with '-' must still name a file, not an option.
    const QString path = bitmap_path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + bitmap_path : bitmap_path;
    return {QStringLiteral("-out"), QStringLiteral("png"), QStringLiteral("-colors"),
            QStringLiteral("256"), QStringLiteral("-quiet"), QStringLiteral("-D"), path};
}

bool start_converter(const QString& bitmap_path, Converter_Failed failed)
{
    const QString program = QStandardPaths::findExecutable(kConverterProgram);
    if (program.isEmpty())
        return false;
    if (!failed)
        return QProcess::startDetached(program, converter_arguments(bitmap_path), QDir::currentPath());

    // No parent, never deleted while running: deleting a QProcess kills its program, and
    // closing the window must not end a conversion under way. Converters still running
    // when the program ends stay listed here, and run on.
    static auto* const running = new std::set<QProcess*>;
    auto* process = new QProcess;
    running->insert(process);
    process->setProgram(program);
    process->setArguments(converter_arguments(bitmap_path));
    process->setWorkingDirectory(QDir::currentPath());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int code, QProcess::ExitStatus status) {
                         running->erase(process);
                         process->deleteLater();
                         if (status != QProcess::NormalExit)
                             failed(QStringLiteral("The converter stopped before it had finished."));
                         else if (code != 0)
                             failed(QStringLiteral("The converter ended with exit code %1.").arg(code));
                     });
    process->start();
    // Waits for the program to be running, not for the conversion.
    if (!process->waitForStarted()) {
        running->erase(process);
        delete process;
        return false;
    }
    return true;
}

} // namespace tavik
