#pragma once
// A KISS TNC over TCP.

#include "kiss_deframer.h"
#include "source.h"

#include <QTcpSocket>
#include <QTimer>

namespace tavik::receive {

class KissTcpSource : public Source {
    Q_OBJECT
public:
    explicit KissTcpSource(const SourceAddress& address, QObject* parent = nullptr);
    void start() override;
    void stop() override;
    std::uint64_t skipped() const override;
    const KissCounts& counts() const { return deframer_.counts(); }

    // A TNC that has not taken the connection by then is tried again later.
    static constexpr int kConnectTimeoutMs = 10000;

    // Hours of silence are normal between passes, so silence alone never ends a connection.
    // A TNC that lost power or its network sends no FIN nor RST; we never write, so only the
    // system's keepalive probes find it gone (or, after it restarted, draw its RST).
    struct KeepAlive {
        int idle_s = 60;     // silence before the first probe
        int interval_s = 10; // between probes
        int probes = 6;      // unanswered probes before the connection is given up
    };
    void set_keepalive(const KeepAlive& keepalive) { keepalive_ = keepalive; }

protected:
    void retry() override { start(); }

private:
    void lost();
    QString arm_keepalive(); // the system's error, empty when armed

    QTcpSocket socket_;
    QTimer connect_timer_;
    KissDeframer deframer_;
    KeepAlive keepalive_;
    bool running_ = false;
    bool was_connected_ = false;
};

} // namespace tavik::receive
