// The patient writer: receptions that an archive away for a while could not take wait
// and are stored on a new connection, once each; failures are told apart by whether they
// pass by themselves.

#include "archive_test_support.h"
#include "patient_writer.h"
#include "retryable.h"

#include <QSqlError>

#include <fstream>

namespace {

using namespace tavik;
using namespace tavik::archive;
using namespace tavik::testing;

constexpr std::int64_t kStart = 1781000000000; // 2026-06-09

class PatientWriterEngines : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override
    {
        dir_ = fresh_folder("patient");
        location_ = fresh_location(GetParam(), dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string location_;
};

// A commit whose answer was lost may have happened: the receptions are stored again on
// the next connection, and the archive keeps each once.
TEST_P(PatientWriterEngines, ReceptionsStoredAgainAfterAnUnknownCommitAddNothing)
{
    {
        PatientWriter first(location_);
        for (std::uint64_t n = 1; n <= 10; ++n)
            first.add(reception_of(n, kStart + static_cast<std::int64_t>(n) * 1000, "yard"));
        EXPECT_EQ(first.waiting(), 10u); // no connection before the first attempt
        first.store_waiting();
        EXPECT_FALSE(first.away()) << first.reason();
        EXPECT_EQ(first.committed(), 10u);
        EXPECT_EQ(first.new_receptions(), 10u);
    }
    PatientWriter again(location_);
    for (std::uint64_t n = 1; n <= 12; ++n)
        again.add(reception_of(n, kStart + static_cast<std::int64_t>(n) * 1000, "yard"));
    again.store_waiting();
    EXPECT_FALSE(again.away()) << again.reason();
    EXPECT_EQ(again.waiting(), 0u);
    EXPECT_EQ(again.committed(), 12u);
    EXPECT_EQ(again.new_frames(), 2u);
    EXPECT_EQ(again.new_receptions(), 2u);
    EXPECT_EQ(count_of(location_, "receptions"), 12);
    EXPECT_EQ(count_of(location_, "frames"), 12);
}

// A file that is no archive never passes: the attempt throws and keeps the receptions.
TEST_P(PatientWriterEngines, AFailureThatCannotPassIsThrownAndKeepsTheReceptions)
{
    std::string location = (dir_ / "notes.txt").string();
    if (GetParam() == Engine::Sqlite) {
        std::ofstream(location) << "notes\n";
    } else {
        location = location_;
        Archive(location, Archive::Mode::CreateOrOpen).run("UPDATE meta SET value = '999' WHERE key = 'schema_version'",
                                                           "make it newer");
    }
    PatientWriter writer(location);
    writer.add(reception_of(1, kStart));
    writer.add(reception_of(2, kStart + 1000));
    try {
        writer.store_waiting();
        ADD_FAILURE() << "stored into what is no archive of this program";
    } catch (const ArchiveError& e) {
        EXPECT_FALSE(e.may_pass());
        EXPECT_EQ(writer.reason(), e.what());
    }
    EXPECT_EQ(writer.waiting(), 2u);
    EXPECT_EQ(writer.committed(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Both, PatientWriterEngines, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const auto& info) { return info.param == Engine::Sqlite ? "Sqlite" : "Postgres"; });

// The server ends the writer's connection (as a restart does): the next attempt finds it
// lost and leaves the archive away; the one after stores everything on a new connection.
TEST(PatientWriterPostgres, ALostConnectionIsMadeAgain)
{
    keep_driver_chatter_off_stderr(); // a warning for each statement left on the lost connection
    const std::string location = postgres().url(postgres().create_database());
    PatientWriter writer(location, std::make_unique<Archive>(location, Archive::Mode::CreateOrOpen));
    writer.add(reception_of(1, kStart));
    writer.store_waiting();
    ASSERT_EQ(writer.committed(), 1u);
    {
        Archive admin(location, Archive::Mode::OpenExisting);
        admin.run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database()"
                  " AND pid <> pg_backend_pid()",
                  "end the writer's connection");
    }
    for (std::uint64_t n = 2; n <= 5; ++n)
        writer.add(reception_of(n, kStart + static_cast<std::int64_t>(n) * 1000));
    writer.store_waiting();
    EXPECT_TRUE(writer.away());
    EXPECT_EQ(writer.reason().rfind("archive " + location + ": ", 0), 0u) << writer.reason();
    EXPECT_EQ(writer.waiting(), 4u);
    writer.store_waiting();
    EXPECT_FALSE(writer.away()) << writer.reason();
    EXPECT_EQ(writer.waiting(), 0u);
    EXPECT_EQ(writer.committed(), 5u);
    EXPECT_EQ(writer.new_receptions(), 5u);
    EXPECT_EQ(count_of(location, "receptions"), 5);
}

// Locked by another writer past the busy timeout, the archive is away; beyond
// kMostWaiting the oldest receptions are given up, and the rest is stored once it is free.
TEST(PatientWriterSqlite, WaitsForALockedArchiveKeepingTheNewestReceptions)
{
    const auto dir = fresh_folder("patient");
    const std::string location = (dir / "archive.sqlite").string();
    Archive holder(location, Archive::Mode::CreateOrOpen);
    PatientWriter writer(location, std::make_unique<Archive>(location, Archive::Mode::OpenExisting));
    holder.run("BEGIN IMMEDIATE", "lock");

    constexpr std::size_t kGivenUp = 7;
    const std::size_t total = PatientWriter::kMostWaiting + kGivenUp;
    Reception reception = reception_of(1, kStart);
    writer.add(reception);
    writer.store_waiting();
    ASSERT_TRUE(writer.away());
    EXPECT_NE(writer.reason().find("locked"), std::string::npos) << writer.reason();
    for (std::size_t n = 1; n < total; ++n) {
        reception.received_at_ms = kStart + static_cast<std::int64_t>(n);
        writer.add(reception);
    }
    EXPECT_EQ(writer.waiting(), PatientWriter::kMostWaiting);
    EXPECT_EQ(writer.given_up(), kGivenUp);
    EXPECT_EQ(writer.committed(), 0u);

    holder.run("ROLLBACK", "unlock");
    writer.store_waiting();
    EXPECT_FALSE(writer.away()) << writer.reason();
    EXPECT_EQ(writer.waiting(), 0u);
    EXPECT_EQ(writer.committed(), PatientWriter::kMostWaiting);
    EXPECT_EQ(count_of(location, "receptions"), static_cast<std::int64_t>(PatientWriter::kMostWaiting));
    EXPECT_EQ(ask(location, "SELECT min(received_at) FROM receptions").toLongLong(),
              kStart + static_cast<std::int64_t>(kGivenUp));
    std::filesystem::remove_all(dir);
}

QSqlError error_with_code(const char* code)
{
    return QSqlError(QStringLiteral("driver"), QStringLiteral("database"), QSqlError::StatementError,
                     QString::fromLatin1(code));
}

TEST(ArchiveFailures, WhatPassesByItself)
{
    const struct {
        Engine engine;
        const char* code;
        bool passes;
    } cases[] = {
        {Engine::Sqlite, "5", true},      // busy
        {Engine::Sqlite, "517", true},    // busy, snapshot
        {Engine::Sqlite, "6", true},      // locked
        {Engine::Sqlite, "8", false},     // read only
        {Engine::Sqlite, "13", false},    // full
        {Engine::Sqlite, "10", false},    // I/O error
        {Engine::Sqlite, "26", false},    // not a database
        {Engine::Postgres, "", true},     // the connection is gone: no result, no code
        {Engine::Postgres, "08006", true},
        {Engine::Postgres, "57P01", true}, // shut down by the administrator
        {Engine::Postgres, "57P03", true}, // starting up
        {Engine::Postgres, "53300", true}, // too many clients
        {Engine::Postgres, "40P01", true},
        {Engine::Postgres, "28P01", false}, // wrong password
        {Engine::Postgres, "53100", false}, // disk full
        {Engine::Postgres, "42501", false}, // not allowed
        {Engine::Postgres, "23505", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.engine == Engine::Sqlite ? "sqlite " : "postgres ") + c.code);
        EXPECT_EQ(may_pass(error_with_code(c.code), c.engine), c.passes);
    }
}

TEST(ArchiveFailures, WhatPassesWhenNoConnectionIsMade)
{
    const struct {
        const char* text;
        bool passes;
    } cases[] = {
        {"connection to server at \"127.0.0.1\", port 5432 failed: Connection refused Is the server running on that host "
         "and accepting TCP/IP connections?",
         true},
        {"connection to server at \"10.0.0.1\", port 5432 failed: timeout expired", true},
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL: the database system is starting up", true},
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL: sorry, too many clients already", true},
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL: password authentication failed for user "
         "\"tavik\"",
         false},
        {"connection to server at \"127.0.0.1\", port 5432 failed: fe_sendauth: no password supplied", false},
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL: database \"x\" does not exist", false},
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL: no pg_hba.conf entry for host \"127.0.0.1\"",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(connect_may_pass(QString::fromLatin1(c.text)), c.passes);
    }
}

} // namespace
