#pragma once
// A stand-in for the outside converter nconvert, put first on PATH by the tests: it
// writes each argument it receives on a line of its own into a record file.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace tavik::testing {

inline bool write_fake_converter(const QString& directory, const QString& record)
{
    QFile script(directory + QStringLiteral("/nconvert"));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    const QByteArray out = record.toUtf8();
    // Written under another name and renamed, so a reader never sees half a record.
    script.write("#!/bin/sh\n"
                 "PATH=/usr/bin:/bin\n"
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + ".part'\n"
                 "mv '" + out + ".part' '" + out + "'\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline QStringList recorded_arguments(const QString& record)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no record>")};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Sets PATH for its lifetime.
class Path_Guard {
public:
    explicit Path_Guard(const QByteArray& path) : saved_(qgetenv("PATH")) { qputenv("PATH", path); }
    ~Path_Guard() { qputenv("PATH", saved_); }
    Path_Guard(const Path_Guard&) = delete;
    Path_Guard& operator=(const Path_Guard&) = delete;

private:
    QByteArray saved_;
};

} // namespace tavik::testing
