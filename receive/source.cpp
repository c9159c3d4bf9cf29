/*
 * Holds what every source shares: receptions go out through received(), stamped with the source
 * text and counted, and a single-shot timer paced by the backoff calls the subclass's retry().
 * Subclasses call schedule_retry() on failure and connected() once through, which resets the
 * backoff; make_source builds the subclass for an address's kind.
 */
#include "source.h"

#include "file_source.h"
#include "kiss_tcp_source.h"
#include "mqtt_source.h"
#include "serial_source.h"

#include <chrono>

namespace tavik::receive {

std::int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Source::Source(SourceAddress address, QObject* parent)
    : QObject(parent), address_(std::move(address)), source_text_(address_.shown())
{
    retry_timer_.setSingleShot(true);
    connect(&retry_timer_, &QTimer::timeout, this, [this] { retry(); });
}

Source::~Source() = default;

void Source::deliver(Reception& reception)
{
    reception.source = source_text_;
    ++frames_;
    emit received(reception);
}

LineJoiner::FrameHandler Source::deliver_joined()
{
    // The handler captures this, so it must not be called after the source is gone.
    return [this](const JoinedFrame& joined) { deliver_joined(joined, now_ms()); };
}

void Source::deliver_joined(const JoinedFrame& joined, std::int64_t received_at_ms)
{
    Reception reception;
    reception.frame = joined.frame;
    reception.time_label = joined.time_label;
    reception.received_at_ms = received_at_ms;
    deliver(reception);
}

void Source::schedule_retry(const QString& what, const QString& error)
{
    const int delay = backoff_.next_delay_ms();
    // The seconds are truncated: a delay of 2500 ms is said as 2 s.
    say(QStringLiteral("%1: %2; retrying in %3 s").arg(what, error).arg(delay / 1000));
    retry_timer_.start(delay);
}

std::unique_ptr<Source> make_source(const SourceAddress& address, QObject* parent)
{
    switch (address.kind) {
    case SourceKind::Serial: return std::make_unique<SerialSource>(address, parent);
    case SourceKind::KissTcp: return std::make_unique<KissTcpSource>(address, parent);
    case SourceKind::Mqtt: return std::make_unique<MqttSource>(address, parent);
    case SourceKind::File: return std::make_unique<FileSource>(address, parent);
    }
    return nullptr;
}

} // namespace tavik::receive
