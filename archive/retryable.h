#pragma once
// Which failures of the archive pass by themselves. PostgreSQL may end one of two
// concurrent writers' transactions to break a deadlock (two logs holding the same frames
// in another order); the writer then simply stores its queue again. A live run also
// waits out an archive that is away for a while: a SQLite file locked by another writer
// past the busy timeout, a PostgreSQL server restarted or not answering.

#include "archive_location.h"

#include <QSqlError>
#include <QString>

namespace tavik::archive {

struct RetryableFailure {};

inline bool retryable(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("40P01") || code == QLatin1String("40001");
}

// A failed statement: SQLite's busy and locked; PostgreSQL's lost connections (libpq then
// has no result and so no code), server shutdowns and start-ups, too many clients, a lock
// not granted, a cancelled statement, and what retryable() names.
inline bool may_pass(const QSqlError& error, Engine engine)
{
    const QString code = error.nativeErrorCode();
    if (engine == Engine::Sqlite) {
        constexpr int kBusy = 5, kLocked = 6;
        const int primary = code.toInt() & 0xFF; // an extended code keeps its primary one in the low byte
        return primary == kBusy || primary == kLocked;
    }
    if (code.isEmpty() || code.startsWith(QLatin1String("08")) || retryable(error))
        return true;
    for (const char* passing : {"57P01", "57P02", "57P03", "53300", "55P03", "57014"})
        if (code == QLatin1String(passing))
            return true;
    return false;
}

// A PostgreSQL connection that could not be made: Qt's driver then gives libpq's words
// alone, without a code. Refused by the server's own rules (a password, a missing
// database or role, pg_hba.conf) it stays refused; unreachable, starting up or shutting
// down, it passes.
inline bool connect_may_pass(const QString& text)
{
    for (const char* lasting : {"password", "authentication", "does not exist", "pg_hba.conf", "permission denied",
                                "certificate"})
        if (text.contains(QLatin1String(lasting), Qt::CaseInsensitive))
            return false;
    return true;
}

} // namespace tavik::archive
