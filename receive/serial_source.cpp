/*
 * Reads a serial receiver board and turns what it prints into receptions: readyRead sends every
 * byte read to the line joiner, whose handler delivers each joined frame through Source. start()
 * opens the port read-only at the address's baud rate, 8N1 without flow control, and resets the
 * backoff. A failed open, or a port error while running, closes the port, resets the joiner and
 * schedules a retry, which calls start() again. stop() clears running_ so that later port errors
 * are ignored.
 */
#include "serial_source.h"

#include <QFileInfo>

namespace tavik::receive {

SerialSource::SerialSource(const SourceAddress& address, QObject* parent)
    : Source(address, parent), joiner_(deliver_joined())
{
    port_.setPortName(QString::fromStdString(address.path));
    connect(&port_, &QSerialPort::readyRead, this, &SerialSource::read_available);
    connect(&port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // Errors that reach a stopped source or an already closed port start no retry.
        if (error == QSerialPort::NoError || !running_ || !port_.isOpen())
            return;
        if (error == QSerialPort::TimeoutError)
            return;
        // Bytes still buffered go to the joiner first, so frames read before the error are still
        // delivered.
        read_available();
        // A hung-up or unplugged device reads as an end of file, which sets no error of its
        // own: the port's text would be some earlier call's.
        const bool hung_up = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
        const bool still_there = QFileInfo::exists(QString::fromStdString(this->address().path));
        const QString text = !hung_up      ? port_.errorString()
                             : still_there ? QStringLiteral("the device hung up")
                                           : QStringLiteral("the device is gone");
        port_.close();
        joiner_.reset();
        schedule_retry(QStringLiteral("Connection lost"), text);
    });
}

void SerialSource::start()
{
    running_ = true;
    cancel_retry();
    joiner_.reset();
    if (port_.isOpen())
        port_.close();
    port_.setBaudRate(address().baud);
    if (!port_.open(QIODevice::ReadOnly)) {
        schedule_retry(QStringLiteral("Cannot open %1").arg(QString::fromStdString(address().path)),
                       port_.errorString());
        return;
    }
    port_.setBaudRate(address().baud);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    connected();
    say(QStringLiteral("Listening on %1").arg(shown_address()));
}

void SerialSource::stop()
{
    running_ = false;
    cancel_retry();
    if (port_.isOpen())
        port_.close();
}

void SerialSource::read_available()
{
    const QByteArray bytes = port_.readAll();
    joiner_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::uint64_t SerialSource::skipped() const
{
    const LineJoinerCounts& c = joiner_.counts();
    // Joined frames are counted by Source; these counts cover what the joiner could not use.
    return c.other_lines + c.dropped_pieces + c.overlong_lines + c.broken_lines;
}

} // namespace tavik::receive
