#pragma once
// PostgreSQL may end one of two concurrent writers' transactions to break a deadlock
// (two logs holding the same frames in another order); the writer then simply stores its
// queue again.

#include <QSqlError>

namespace tavik::archive {

struct RetryableFailure {};

inline bool retryable(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("40P01") || code == QLatin1String("40001");
}

} // namespace tavik::archive
