// A settings store in a temporary folder for the profile unit's tests, with the unit started and
// its pauses counted instead of slept.
#pragma once

#include "profile/deletion_log.h"
#include "profile/profile_unit_settings.h"
#include "profile/timer_log.h"

#include "foundation/checkpoint_log.h"
#include "foundation/ini_file.h"
#include "foundation/settings_store.h"
#include "platform/registry_store.h"

#include "test_settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

inline std::mutex gPauseLock;
inline std::vector<int> gPauses;
inline std::function<void(int)> gOnPause;

// The hook is copied under the lock and called after it is released, so a hook may itself pause or
// take gPauseLock without a deadlock.
inline void RecordPause(int ms) {
    std::function<void(int)> hook;
    {
        std::lock_guard lock(gPauseLock);
        gPauses.push_back(ms);
        hook = gOnPause;
    }
    if (hook) hook(ms);
}

class ProfileUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ini = UseTestSettings(dir);
        ConfigWritable = true;
        DebugCheckpoints = false;
        gPauses.clear();
        gOnPause = nullptr;
        // The recorder and the command line are in place before InitializeProfileUnit, so the unit
        // starts with them. TearDown goes the other way round: the unit is finalized while the
        // recorder and the test settings still exist.
        SetProfileUnitSleep(RecordPause);
        SetLoggedCommandLine({QStringLiteral("quorvanta"), QStringLiteral("/T")});
        InitializeProfileUnit();
    }
    void TearDown() override {
        FinalizeProfileUnit();
        SetProfileUnitSleep(nullptr);
        gOnPause = nullptr;
        DropTestSettings();
    }

    void Set(const char* name, const QByteArray& value) { WriteSettingA(name, value, QStringLiteral("Main")); }
    QString Path(const char* relative) const { return dir.filePath(QString::fromUtf8(relative)); }

    static QList<QByteArray> Lines(const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QByteArray all = f.readAll();
        EXPECT_TRUE(all.endsWith("\r\n"));
        // Without the final line end the last line is not followed by a separator: "a\r\nb\r\n"
        // becomes "a\r\nb", the loop takes "a" and moves start to 3, and the append after it takes
        // "b". A file that cannot be opened gives an empty list.
        all.chop(2);
        QList<QByteArray> lines;
        qsizetype start = 0;
        for (qsizetype at = all.indexOf("\r\n"); at >= 0; at = all.indexOf("\r\n", start)) {
            lines.append(all.mid(start, at - start));
            start = at + 2;
        }
        lines.append(all.mid(start));
        return lines;
    }

    QTemporaryDir dir;
    std::shared_ptr<TZQMemIniFile> ini;
};
