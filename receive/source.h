#pragma once
// A live source: it produces receptions and says what state it is in; it never decodes
// or stores. Whoever takes the receptions (the live decoder, the window, the archive)
// connects to received().

#include "backoff.h"
#include "line_joiner.h"
#include "reception.h"
#include "source_address.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

namespace tavik::receive {

// The clock at arrival, UTC milliseconds since the epoch.
std::int64_t now_ms();

class Source : public QObject {
    Q_OBJECT
public:
    explicit Source(SourceAddress address, QObject* parent = nullptr);
    ~Source() override;

    const SourceAddress& address() const { return address_; }
    QString shown_address() const { return QString::fromStdString(address_.shown()); }

    virtual void start() = 0;
    virtual void stop() = 0;

    std::uint64_t frames_received() const { return frames_; }
    // Everything read that was not a frame: lines, KISS frames, messages, bytes of garbage.
    virtual std::uint64_t skipped() const = 0;

signals:
    void received(const tavik::Reception& reception);
    void stateChanged(const QString& state);
    // The source has nothing more to give (a file read to its end without follow).
    void finished();
    // The source cannot give what was asked for and will not try again (a file without
    // follow that cannot be opened); finished() follows.
    void failed(const QString& error);

protected:
    // The reception's source is the shown address, or what set_source_text gave.
    void deliver(Reception& reception);
    void set_source_text(std::string text) { source_text_ = std::move(text); }
    // For the sources that read text lines: each joined frame is delivered, stamped with
    // its arrival time.
    LineJoiner::FrameHandler deliver_joined();
    void deliver_joined(const JoinedFrame& joined, std::int64_t received_at_ms);
    void say(const QString& state) { emit stateChanged(state); }
    // Says why the source is away and asks for retry() after the backoff's next delay.
    void schedule_retry(const QString& what, const QString& error);
    void connected() { backoff_.reset(); }
    virtual void retry() = 0;
    void cancel_retry() { retry_timer_.stop(); }

private:
    SourceAddress address_;
    std::string source_text_;
    std::uint64_t frames_ = 0;
    Backoff backoff_;
    QTimer retry_timer_;
};

// The source for an address; throws std::runtime_error when an MQTT credentials file
// cannot be read.
std::unique_ptr<Source> make_source(const SourceAddress& address, QObject* parent = nullptr);

} // namespace tavik::receive
