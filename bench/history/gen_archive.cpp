// tavik-history-genarchive PATH [COUNT]: an SQLite archive of COUNT generated receptions
// (default 1,000,000: a year from 2025-01-01), for trying the history window.
#include "generated_archive.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* const usage = "usage: tavik-history-genarchive PATH [COUNT]\n";
    // An option is never taken for a path: --help would otherwise become a 700 MB archive.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (i == 1 && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tavik-history-genarchive: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    if (argc < 2 || argc > 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    const long long count = argc == 3 ? std::atoll(argv[2]) : 1'000'000;
    if (count <= 0) {
        std::fprintf(stderr, "tavik-history-genarchive: COUNT must be a positive number\n");
        return 2;
    }
    // The benchmarks keep an archive made before; here that would leave a user believing
    // that the COUNT just given is what the file holds.
    const QString path = QString::fromLocal8Bit(argv[1]);
    if (QFileInfo::exists(path)) {
        std::fprintf(stderr, "tavik-history-genarchive: %s exists and is left as it is; remove it to make a new one\n",
                     argv[1]);
        return 1;
    }
    QString error;
    if (!tavik::bench::ensure_generated_archive(path, count, error)) {
        std::fprintf(stderr, "tavik-history-genarchive: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s: %lld generated frames\n", argv[1], count);
    return 0;
}
