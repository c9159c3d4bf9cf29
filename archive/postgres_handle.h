#pragma once
// libpq's own connection under one of Qt's PostgreSQL connections: the writer hands its
// values to libpq through it, and the history window cuts it off when the server goes
// silent.

#include <QSqlDatabase>

#include <optional>

typedef struct pg_conn PGconn;

namespace tavik::archive {

// Empty when the driver gives no libpq handle (not Qt's PostgreSQL driver); nullptr when
// it gives one but is not connected.
std::optional<PGconn*> postgres_handle(const QSqlDatabase& db);

// The socket of an open PostgreSQL connection, else -1.
int postgres_socket(const QSqlDatabase& db);

} // namespace tavik::archive
