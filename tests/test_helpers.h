// Small builders shared by the test suites.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <cstring>
#include <dirent.h>
#include <initializer_list>

// A byte string from byte values (0..255), NULs included.
inline QByteArray bytes(std::initializer_list<int> list) {
    QByteArray out;
    for (int b : list) out.append(char(b));
    return out;
}

// Entries of one of this process's /proc folders ("/proc/self/fd", "/proc/self/task"), less the
// descriptor that reads the folder; -1 when it cannot be read.
inline int ProcEntries(const char* Folder) {
    DIR* d = ::opendir(Folder);
    if (!d) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return std::strcmp(Folder, "/proc/self/fd") == 0 ? n - 1 : n;
}

// A string from UTF-16 code units, lone surrogates included.
inline QString units(std::initializer_list<char16_t> list) {
    QString out;
    for (char16_t u : list) out.append(QChar(u));
    return out;
}

#include <cstdlib>
#include <ctime>
#include <string>

// Sets the time zone for one test and puts the old one back.
// Test files: the whole content written (asserting that it was), and read back ("<missing>" when
// the file cannot be opened).
inline void WriteTestFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(content), content.size()) << path.toStdString();
}
inline QByteArray ReadTestFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZoneScope() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

// Central Europe with its summer time, spelt out so that no zone database is needed.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets an environment variable for one test and puts the old value back.
class EnvVarScope {
public:
    EnvVarScope(const char* name, const QByteArray& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value.constData(), 1);
    }
    ~EnvVarScope() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    EnvVarScope(const EnvVarScope&) = delete;
    EnvVarScope& operator=(const EnvVarScope&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// A profile's options string with its modification time (positions 1737-1752) masked: every read
// of the settings form stamps it anew, while the rest must read back as shown.
inline QByteArray WithoutModificationTime(QByteArray S) {
    if (S.size() >= 1752) S.replace(1736, 16, QByteArray(16, '#'));
    return S;
}
