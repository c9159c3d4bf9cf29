/*
 * Connects to a KISS TNC over TCP and turns its bytes into receptions through the deframer. A
 * reception is timed by the TNC's timestamp frame when one came just before it, otherwise by its
 * arrival. A timer bounds each connection attempt, and a socket error drains what was read before
 * calling for a retry, which starts again. Keepalive probes are armed on each connection so that a
 * TNC that silently went away is found gone.
 */
#include "kiss_tcp_source.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tavik::receive {

KissTcpSource::KissTcpSource(const SourceAddress& address, QObject* parent)
    : Source(address, parent), deframer_([this](const KissFrame& kiss) {
          Reception reception;
          reception.frame = kiss.frame;
          reception.received_at_ms = kiss.received_at_ms.value_or(now_ms());
          deliver(reception);
      })
{
    connect_timer_.setSingleShot(true);
    connect_timer_.setInterval(kConnectTimeoutMs);
    // The timeout does nothing once the source is stopped or the socket has connected.
    connect(&connect_timer_, &QTimer::timeout, this, [this] {
        if (!running_ || socket_.state() == QAbstractSocket::ConnectedState)
            return;
        socket_.abort();
        deframer_.reset();
        schedule_retry(QStringLiteral("Cannot connect"),
                       QStringLiteral("no answer within %1 s").arg(kConnectTimeoutMs / 1000));
    });
    connect(&socket_, &QTcpSocket::connected, this, [this] {
        connect_timer_.stop();
        connected();
        was_connected_ = true;
        // A keepalive that cannot be armed does not end the connection; it is only named in the
        // message.
        const QString unarmed = arm_keepalive();
        if (unarmed.isEmpty())
            say(QStringLiteral("Listening on %1").arg(shown_address()));
        else
            say(QStringLiteral("Listening on %1 (a silent loss of the TNC will go unnoticed: %2)")
                    .arg(shown_address(), unarmed));
    });
    // A frame split across reads is kept by the deframer until its FEND arrives.
    connect(&socket_, &QTcpSocket::readyRead, this, [this] {
        const QByteArray bytes = socket_.readAll();
        deframer_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this] { lost(); });
}

void KissTcpSource::start()
{
    running_ = true;
    // Cleared so that a failure before this attempt connects is reported as "Cannot connect".
    was_connected_ = false;
    cancel_retry();
    deframer_.reset();
    socket_.abort();
    // Left alone, a connection that is neither taken nor refused waits on the system for minutes.
    connect_timer_.start();
    socket_.connectToHost(QString::fromStdString(address().host), static_cast<quint16>(address().port));
}

void KissTcpSource::stop()
{
    running_ = false;
    cancel_retry();
    connect_timer_.stop();
    socket_.abort();
}

void KissTcpSource::lost()
{
    // Errors after stop() are ignored, so no retry is scheduled.
    if (!running_)
        return;
    connect_timer_.stop();
    // What arrived before the break is read first: nothing received is lost.
    const QByteArray bytes = socket_.readAll();
    deframer_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // Reset after the drain, so a frame cut off by the break is counted as bad.
    deframer_.reset();
    const QString error = socket_.errorString();
    socket_.abort();
    schedule_retry(was_connected_ ? QStringLiteral("Connection lost") : QStringLiteral("Cannot connect"), error);
    was_connected_ = false;
}

QString KissTcpSource::arm_keepalive()
{
    const int fd = static_cast<int>(socket_.socketDescriptor());
    const int on = 1;
    // The chain stops at the first call that fails, so errno names that call's error. With the
    // defaults, a silent TNC is given up after 60 s of silence plus 6 probes 10 s apart, about 120
    // s.
    const bool armed = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0
                       && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_.idle_s, sizeof(int)) == 0
                       && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_.interval_s, sizeof(int)) == 0
                       && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepalive_.probes, sizeof(int)) == 0;
    return armed ? QString() : QString::fromLocal8Bit(std::strerror(errno));
}

std::uint64_t KissTcpSource::skipped() const
{
    const KissCounts& c = deframer_.counts();
    // Garbage is counted in bytes; the other counts are in frames.
    return c.wrong_length + c.bad_frames + c.other_frames + c.garbage_bytes;
}

} // namespace tavik::receive
