#include "archive_export.h"

#include "ansi_text.h"

#include <QByteArray>
#include <QSqlError>
#include <QVariant>

#include <algorithm>
#include <cstring>

namespace tavik::archive {

namespace {

void assign_bytes(const QVariant& value, std::string& out)
{
    const QByteArray bytes = value.toByteArray();
    out.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A time label is kept as the characters of its Windows-1252 bytes (a NUL byte as the
// symbol for NUL): those bytes again.
void assign_code_page_bytes(const QVariant& value, std::string& out)
{
    assign_bytes(value, out);
    if (std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return;
    const QString text = QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
    out.clear();
    for (const QChar c : text) {
        const int byte = c.unicode() == kStoredNul ? 0 : byte_of_1252(c.unicode());
        out += byte < 0 ? '?' : static_cast<char>(byte);
    }
}

} // namespace

ExportQuery::ExportQuery(Archive& archive, const ExportFilter& filter) : archive_(archive), query_(archive.database())
{
    const Dialect& d = archive.dialect();
    // The label of the frame's first reception (the earliest row among receptions of the
    // same time and station) and how many receptions it has.
    std::string sql = "SELECT f.id, f.frame, f.first_received_at, " + d.text_bytes("f.first_station") + ",";
    if (archive.engine() == Engine::Postgres) {
        // PostgreSQL runs each subquery as a search of its own; one pass over the frame's
        // receptions answers both.
        sql += " r.label, r.count FROM frames f CROSS JOIN LATERAL (SELECT count(*) AS count,"
               " (array_agg(" + d.text_bytes("r.time_label") + " ORDER BY r.id)"
               " FILTER (WHERE r.received_at = f.first_received_at AND r.station = f.first_station))[1] AS label"
               " FROM receptions r WHERE r.frame_id = f.id) r WHERE 1 = 1";
    } else {
        sql += " (SELECT " + d.text_bytes("r.time_label") + " FROM receptions r WHERE r.frame_id = f.id"
               " AND r.received_at = f.first_received_at AND r.station = f.first_station"
               " ORDER BY r.id LIMIT 1),"
               " (SELECT count(*) FROM receptions r WHERE r.frame_id = f.id)"
               " FROM frames f WHERE 1 = 1";
    }
    if (filter.since_ms)
        sql += " AND f.first_received_at >= ?";
    if (filter.until_ms)
        sql += " AND f.first_received_at < ?";
    if (filter.station)
        sql += " AND f.first_station = ?";
    sql += " ORDER BY f.first_received_at, f.id";

    if (archive.engine() == Engine::Sqlite) {
        // Reading the archive through a memory map spares a copy of every page.
        QSqlQuery(archive.database()).exec(QStringLiteral("PRAGMA mmap_size = 1073741824"));
    }
    query_.setForwardOnly(true);
    if (!query_.prepare(QString::fromStdString(sql)))
        archive_.fail("cannot prepare the export", query_);
    int at = 0;
    if (filter.since_ms)
        query_.bindValue(at++, static_cast<qlonglong>(*filter.since_ms));
    if (filter.until_ms)
        query_.bindValue(at++, static_cast<qlonglong>(*filter.until_ms));
    if (filter.station)
        query_.bindValue(at++, QString::fromStdString(*filter.station));
    if (!query_.exec())
        archive_.fail("cannot read frames", query_);
}

bool ExportQuery::next(ExportedFrame& out)
{
    if (!query_.next()) {
        if (query_.lastError().isValid())
            archive_.fail("cannot read frames", query_);
        return false;
    }
    out.frame_id = query_.value(0).toLongLong();
    const QByteArray bytes = query_.value(1).toByteArray();
    if (bytes.size() != kFrameLength)
        archive_.fail("frame " + std::to_string(out.frame_id) + " is damaged",
                      QStringLiteral("%1 bytes instead of %2").arg(bytes.size()).arg(kFrameLength));
    std::memcpy(out.frame.data(), bytes.constData(), kFrameLength);
    out.received_at_ms = query_.value(2).toLongLong();
    assign_bytes(query_.value(3), out.station);
    assign_code_page_bytes(query_.value(4), out.time_label);
    out.receptions = query_.value(5).toLongLong();
    return true;
}

} // namespace tavik::archive
