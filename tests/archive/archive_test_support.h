#pragma once
// What the archive tests share: a fresh archive of either engine, receptions of made-up
// frames, and questions asked through a connection of their own.

#include "archive.h"
#include "frame_gen.h"
#include "postgres_cluster.h"
#include "reception.h"

#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace tavik::testing {

// One server for the whole test program, started when the first test needs it.
inline PostgresCluster& postgres()
{
    static std::unique_ptr<PostgresCluster> cluster = std::make_unique<PostgresCluster>();
    return *cluster;
}

inline std::filesystem::path fresh_folder(const std::string& tag)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    const auto dir = std::filesystem::temp_directory_path()
                     / ("tavik-" + tag + "-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string fresh_location(archive::Engine engine, const std::filesystem::path& dir)
{
    if (engine == archive::Engine::Sqlite)
        return (dir / "archive.sqlite").string();
    return postgres().url(postgres().create_database());
}

inline Reception reception_of(std::uint64_t n, std::int64_t ms, const std::string& station = "",
                              const std::string& source = "test.log")
{
    Reception r;
    r.frame = cli::build_frame(cli::plausible_frame(n));
    r.received_at_ms = ms;
    r.station = station;
    r.source = source;
    r.time_label = cli::time_label_of(n);
    return r;
}

// The first column of the first row of a query, through its own connection, which
// changes nothing (an older archive is not upgraded); invalid when the query fails.
inline QVariant ask(const std::string& location, const std::string& sql)
{
    archive::Archive archive(location, archive::Archive::Mode::ReadOnly);
    QSqlQuery query(archive.database());
    if (!query.exec(QString::fromStdString(sql)) || !query.next())
        return QVariant();
    return query.value(0);
}

inline std::int64_t count_of(const std::string& location, const std::string& table)
{
    return ask(location, "SELECT count(*) FROM " + table).toLongLong();
}

} // namespace tavik::testing
