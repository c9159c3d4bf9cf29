/*
 * Finds libpq's PGconn under a Qt SQL connection by checking the type name of the driver's handle,
 * and gives its socket.
 */
#include "postgres_handle.h"

#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

#include <cstring>

namespace tavik::archive {

std::optional<PGconn*> postgres_handle(const QSqlDatabase& db)
{
    const QSqlDriver* driver = db.driver();
    const QVariant handle = driver ? driver->handle() : QVariant();
    // Named after libpq's struct, or its typedef.
    const char* type = handle.isValid() ? handle.typeName() : "";
    if (std::strcmp(type, "pg_conn*") != 0 && std::strcmp(type, "PGconn*") != 0)
        return std::nullopt;
    // The QVariant holds a PGconn pointer, so its data is read as a pointer to that pointer.
    return *static_cast<PGconn* const*>(handle.constData());
}

int postgres_socket(const QSqlDatabase& db)
{
    const std::optional<PGconn*> connection = postgres_handle(db);
    return connection && *connection ? PQsocket(*connection) : -1;
}

} // namespace tavik::archive
