#pragma once
// A year of generated receptions in an SQLite archive, made once and kept for later runs.

#include "archive.h"

#include <QString>

#include <cstdint>

namespace tavik::bench {

constexpr std::int64_t kYearStart = 1'735'689'600'000; // 2025-01-01T00:00:00Z

// Creates path with count receptions from 2025-01-01 on (one pass of 300 frames about
// every 2 h 37 min: a million is a year) unless it exists; false with a message on failure.
bool ensure_generated_archive(const QString& path, std::int64_t count, QString& error);

// The same receptions into an open archive of either engine. Throws ArchiveError.
void fill_generated_archive(archive::Archive& archive, std::int64_t count);

} // namespace tavik::bench
