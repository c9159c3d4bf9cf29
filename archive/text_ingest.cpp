/*
 * Parses a pasted text into receptions and drops those the caller marks as stored. It then opens
 * the archive and feeds the rest to one ArchiveWriter, ending with a commit unless stopped.
 * Progress is checked every 256 receptions and reported at most every 100 ms. An ArchiveError ends
 * the run with its message in the outcome, while the writer's counts so far are still reported.
 */
#include "text_ingest.h"

#include "archive.h"
#include "archive_writer.h"
#include "text_receptions.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace tavik::archive {

namespace {
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
} // namespace

TextIngestOutcome ingest_text(const std::string& location, std::string_view text, std::int64_t date_ms,
                              const std::string& source, const std::atomic<bool>& stop, const IngestProgress& progress,
                              std::shared_ptr<ConnectionInterrupter> interrupter, const AlreadyStored& already_stored)
{
    TextIngestOutcome out;
    TextReceptions found = receptions_of_text(text, date_ms, source);
    out.frames = found.receptions.size();
    out.unusable_labels = found.unusable_labels;
    // remove_if keeps the order of the receptions left to store, which the writer then adds in
    // text order; the number moved past kept is the already-stored count.
    if (already_stored) {
        const auto kept = std::remove_if(found.receptions.begin(), found.receptions.end(), already_stored);
        out.already_stored = static_cast<std::uint64_t>(found.receptions.end() - kept);
        found.receptions.erase(kept, found.receptions.end());
    }
    // Returning before the Archive is constructed keeps a text with nothing left to store from
    // creating the archive.
    if (found.receptions.empty())
        return out;
    if (stop) {
        out.stopped = true;
        return out;
    }
    std::unique_ptr<Archive> archive;
    std::unique_ptr<ArchiveWriter> writer;
    try {
        archive = std::make_unique<Archive>(location, Archive::Mode::CreateOrOpen, schema_steps(), Archive::UpgradeNotice(),
                                            std::move(interrupter));
        writer = std::make_unique<ArchiveWriter>(*archive);
        auto told = std::chrono::steady_clock::now();
        std::size_t done = 0;
        for (const Reception& reception : found.receptions) {
            // Between two add calls no transaction is open: what the writer committed is
            // whole, and what it queued since is simply not stored.
            if (stop) {
                out.stopped = true;
                break;
            }
            writer->add(reception);
            ++done;
            if (progress && done % 256 == 0) {
                const auto now = std::chrono::steady_clock::now();
                if (now - told >= kProgressEvery) {
                    told = now;
                    // The percentage is of the receptions left after filtering: 512 done of 1024
                    // reports 50.
                    progress(static_cast<int>(done * 100 / found.receptions.size()));
                }
            }
        }
        if (!out.stopped)
            writer->commit();
    } catch (const ArchiveError& e) {
        out.error = e.what();
    }
    // writer is set only once the archive opened; when opening throws, new_frames and
    // new_receptions stay zero.
    if (writer) {
        out.new_frames = writer->new_frames();
        out.new_receptions = writer->new_receptions();
    }
    return out;
}

} // namespace tavik::archive
