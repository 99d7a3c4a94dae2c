// The conformance suite: what every back-end must do, seen only through the back-end interface.
// A target is one back-end under one set of settings against one server: it opens the back-end
// connected to a fresh, empty folder of its server (that folder is the back-end's current folder)
// and reads the server's storage back by its own means, not through the back-end. Each target
// file (named *_test.cpp, so the test glob finds it) instantiates the suite with its targets:
//
//   INSTANTIATE_TEST_SUITE_P(Ftp, BackendConformance, ::testing::ValuesIn(FtpTargets()), ConformanceTargetName);
//
// Cases skip on the back-end's capability answers; a target rules a case out only with the reason
// (the rule of the protocol or server that excludes it), which the skip message shows.
#pragma once

#include "backends/fake_backend.h"
#include "traversal/ftp_backend.h"

#include <QBuffer>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

// One item of the server's storage as the target's own read-back sees it.
struct TStoredItem {
    bool IsFolder = false;
    QByteArray Data;      // a file's content
    QDateTime Modified;   // UTC; invalid when the storage keeps no time
};

struct TConformanceTarget {
    std::string Name;  // letters, digits and "_" only (it names the test)
    // A back-end connected to a new, empty folder of the server, which is its current folder.
    // Called once per case; the back-end is destroyed at the end of the case.
    std::function<std::unique_ptr<TdmSyncFTP_Base>()> Open;
    // The item at a path relative to the folder of the last Open ("a.txt", "sub/b.txt"), read
    // from the server's storage directly; nullopt when nothing is there.
    std::function<std::optional<TStoredItem>(const QString& Relative)> ReadBack;
    // Puts a file into that folder directly on the server's storage (sources that cannot
    // upload, such as a read-only web site). Empty: the suite uploads through the back-end.
    std::function<void(const QString& Relative, const QByteArray& Data, const QDateTime& ModifiedUtc)> Seed;
    // Test name → why this target cannot pass it.
    std::map<std::string, std::string> RuledOut;
    // The source only reads: cases that change the server are skipped.
    bool ReadOnly = false;
    // The store takes a '\' in a name for a '/': a name with one fails with a message and stores
    // nothing, where other targets keep it as a character of the name.
    bool RefusesBackslashNames = false;
};

// A target shows as its name in test output (not as the bytes of its functions).
inline void PrintTo(const TConformanceTarget& Target, std::ostream* Out) { *Out << Target.Name; }

inline std::string ConformanceTargetName(const ::testing::TestParamInfo<TConformanceTarget>& Info) {
    return Info.param.Name;
}

class BackendConformance : public ::testing::TestWithParam<TConformanceTarget> {
protected:
    void SetUp() override {
        const TConformanceTarget& target = GetParam();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const auto ruled = target.RuledOut.find(name.substr(0, name.find('/')));
        if (ruled != target.RuledOut.end()) GTEST_SKIP() << ruled->second;
        backend = target.Open();
        ASSERT_TRUE(backend);
        walker = std::make_unique<TRecordingWalker>(backend.get());
        base = backend->FTPRetrieveCurrentDir();
    }
    void TearDown() override {
        walker.reset();
        backend.reset();
    }
    // Cases that change the server call this first.
    bool SkipReadOnly() const { return GetParam().ReadOnly; }

    QByteArray Path(const char* name) const { return base.endsWith('/') ? base + name : base + '/' + name; }
    // Puts a file through the back-end, or through the target's own seeding when it has one.
    void Put(const char* name, const QByteArray& data) {
        if (GetParam().Seed) {
            GetParam().Seed(QString::fromUtf8(name), data, QDateTime::currentDateTimeUtc());
            return;
        }
        QByteArray copy = data;
        QBuffer source(&copy);
        source.open(QIODevice::ReadOnly);
        backend->FTPPut(source, nullptr, nullptr, Path(name), data.size(), 0, nullptr);
    }
    QByteArray Get(const char* name) {
        QByteArray data;
        QBuffer dest(&data);
        dest.open(QIODevice::WriteOnly);
        backend->FTPGet(Path(name), dest, false);
        return data;
    }
    // The listing of the current folder, name → item.
    std::map<QString, TFTPListItem> List() {
        backend->FTPListDirectory("", 0, true, false, false);
        std::map<QString, TFTPListItem> items;
        if (TFTPListItems* listing = backend->FTPDirectoryListing())
            for (const TFTPListItem& item : listing->Items) items[item.FileName] = item;
        return items;
    }

    std::unique_ptr<TdmSyncFTP_Base> backend;
    std::unique_ptr<TRecordingWalker> walker;
    QByteArray base;
};
