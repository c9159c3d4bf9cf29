#include "live_archive.h"

#include <cstdio>
#include <exception>

namespace tavik::cli {

namespace {
const char* const kProgram = "tavik-decode";
constexpr int kCommitCheckMs = 200;
}

LiveArchive::LiveArchive(ArchiveSink& sink, std::function<void(const std::string&)> refused)
    : sink_(sink), tell_refused_(std::move(refused))
{
    // A quiet source's last frames are committed within about a second all the same.
    QObject::connect(&commit_timer_, &QTimer::timeout, [this] { use([this] { sink_.commit_if_due(); }); });
    commit_timer_.start(kCommitCheckMs);
    retry_timer_.setSingleShot(true);
    QObject::connect(&retry_timer_, &QTimer::timeout, [this] { try_again(); });
}

template <typename Work>
void LiveArchive::use(const Work& work)
{
    if (refused_)
        return;
    try {
        work();
    } catch (const std::exception& e) {
        refused_ = true;
        commit_timer_.stop();
        retry_timer_.stop();
        tell_refused_(e.what());
        return;
    }
    const std::string reason = sink_.away_reason();
    if (reason.empty() || away_ || ending_)
        return;
    away_ = true;
    backoff_.reset();
    const int delay = backoff_.next_delay_ms();
    std::fprintf(stderr, "%s: %s; receptions wait for it, tried again in %d s\n", kProgram, reason.c_str(),
                 delay / 1000);
    retry_timer_.start(delay);
}

void LiveArchive::store(const Reception& reception)
{
    use([&] { sink_.store(reception); });
}

void LiveArchive::try_again()
{
    const std::uint64_t waiting = sink_.waiting();
    use([this] { sink_.try_again(); });
    if (refused_)
        return;
    if (!sink_.away_reason().empty()) {
        retry_timer_.start(backoff_.next_delay_ms());
        return;
    }
    tell_back(waiting);
}

void LiveArchive::tell_back(std::uint64_t stored)
{
    away_ = false;
    std::fprintf(stderr, "%s: archive back; %llu waiting %s stored\n", kProgram,
                 static_cast<unsigned long long>(stored), stored == 1 ? "reception" : "receptions");
}

bool LiveArchive::finish()
{
    commit_timer_.stop();
    retry_timer_.stop();
    ending_ = true;
    const std::uint64_t waiting = sink_.waiting();
    use([this] { sink_.finish(); });
    if (!refused_ && away_ && sink_.away_reason().empty())
        tell_back(waiting);
    return !refused_;
}

} // namespace tavik::cli
