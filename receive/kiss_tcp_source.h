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

protected:
    void retry() override { start(); }

private:
    void lost();

    QTcpSocket socket_;
    QTimer connect_timer_;
    KissDeframer deframer_;
    bool running_ = false;
};

} // namespace tavik::receive
