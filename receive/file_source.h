#pragma once
// A log file a receiver program writes. With follow it is read from its end as it grows,
// and read anew from its start when it is truncated or replaced (log rotation); without,
// it is read once from its start.

#include "line_joiner.h"
#include "source.h"

#include <QFile>
#include <QTimer>

namespace tavik::receive {

class FileSource : public Source {
    Q_OBJECT
public:
    explicit FileSource(const SourceAddress& address, QObject* parent = nullptr);
    void start() override;
    void stop() override;
    std::uint64_t skipped() const override;
    const LineJoinerCounts& counts() const { return joiner_.counts(); }

    // How often a followed file is looked at.
    static constexpr int kPollMs = 50;

protected:
    void retry() override { start(); }

private:
    bool open_file(bool from_end);
    void poll();
    void read_to_end();

    QFile file_;
    QTimer poll_timer_;
    LineJoiner joiner_;
    unsigned long long inode_ = 0;
    bool running_ = false;
    bool waited_ = false; // a file that appeared after the start is read from its start
};

} // namespace tavik::receive
