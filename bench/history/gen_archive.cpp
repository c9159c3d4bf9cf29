// tavik-history-genarchive PATH [COUNT]: an SQLite archive of COUNT generated receptions
// (default 1,000,000: a year from 2025-01-01), for trying the history window.
#include "generated_archive.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tavik-history-genarchive PATH [COUNT]\n");
        return 2;
    }
    const long long count = argc == 3 ? std::atoll(argv[2]) : 1'000'000;
    if (count <= 0) {
        std::fprintf(stderr, "tavik-history-genarchive: COUNT must be a positive number\n");
        return 2;
    }
    QString error;
    if (!tavik::bench::ensure_generated_archive(QString::fromLocal8Bit(argv[1]), count, error)) {
        std::fprintf(stderr, "tavik-history-genarchive: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
