#pragma once
// A receiver board on a serial port that prints each frame as a hex line.

#include "line_joiner.h"
#include "source.h"

#include <QSerialPort>

namespace tavik::receive {

class SerialSource : public Source {
    Q_OBJECT
public:
    explicit SerialSource(const SourceAddress& address, QObject* parent = nullptr);
    void start() override;
    void stop() override;
    std::uint64_t skipped() const override;
    const LineJoinerCounts& counts() const { return joiner_.counts(); }

protected:
    void retry() override { start(); }

private:
    void read_available();

    QSerialPort port_;
    LineJoiner joiner_;
    bool running_ = false;
};

} // namespace tavik::receive
