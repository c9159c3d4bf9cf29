#pragma once
// A KISS TNC over TCP.

#include "kiss_deframer.h"
#include "source.h"

#include <QTcpSocket>

namespace tavik::receive {

class KissTcpSource : public Source {
    Q_OBJECT
public:
    explicit KissTcpSource(const SourceAddress& address, QObject* parent = nullptr);
    void start() override;
    void stop() override;
    std::uint64_t skipped() const override;
    const KissCounts& counts() const { return deframer_.counts(); }

protected:
    void retry() override { start(); }

private:
    void lost();

    QTcpSocket socket_;
    KissDeframer deframer_;
    bool running_ = false;
};

} // namespace tavik::receive
