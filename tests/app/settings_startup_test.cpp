// What a start of the program costs the settings file: a start that changes no setting leaves the
// file and its backups as they are, while the first start (or the first of a day) still stores
// its start-up time, and the backup still follows a file that changed.
#include "program_run_fixture.h"

#include "foundation/date_time.h"

#include <cmath>

namespace {

class SettingsStartup : public ProgramRunFixture {
protected:
    struct TFileState {
        bool Exists = false;
        ino_t Inode = 0;
        QByteArray Bytes;
        bool operator==(const TFileState&) const = default;
    };
    TFileState state(const QString& File) const {
        TFileState s;
        struct stat st {};
        s.Exists = ::stat(QFile::encodeName(File).constData(), &st) == 0;
        if (!s.Exists) return s;
        s.Inode = st.st_ino;
        QFile f(File);
        if (f.open(QIODevice::ReadOnly)) s.Bytes = f.readAll();
        return s;
    }
    // A start that is refused and changes no setting of its own.
    void refusedStart() {
        QByteArray err;
        EXPECT_EQ(quorvanta({"DELETE", "a", "b"}, &err), 2) << err.constData();
    }
};

TEST_F(SettingsStartup, AStartThatChangesNothingLeavesTheSettingsAndTheirBackupsAlone) {
    makeFolders({"L", "R"});
    const double day = std::floor(LocalNow());
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + path("R"), "/L2R=Yes", "/R2L=No"}), 0);
    const QByteArray afterAdd = state(ini()).Bytes;
    EXPECT_TRUE(afterAdd.contains("LastStartup=")) << afterAdd.constData();
    EXPECT_TRUE(afterAdd.contains("opt_P=")) << afterAdd.constData();

    // The profile added after the last backup was taken: this start backs the file up once more.
    refusedStart();
    EXPECT_EQ(state(ini() + ".bak").Bytes, state(ini()).Bytes);
    const TFileState file = state(ini()), bak = state(ini() + ".bak"), bak2 = state(ini() + ".bak2");

    refusedStart();
    refusedStart();
    if (std::floor(LocalNow()) != day) GTEST_SKIP() << "the day changed during the test";
    EXPECT_TRUE(state(ini()) == file) << state(ini()).Bytes.constData();
    EXPECT_TRUE(state(ini() + ".bak") == bak);
    EXPECT_TRUE(state(ini() + ".bak2") == bak2);
}

// The start-up time is stored where the file has none, or one of an earlier day; the check still
// finds a file that can be written.
TEST_F(SettingsStartup, TheStartupTimeIsStoredOnTheFirstStartOfADay) {
    struct TCase {
        const char* Name;
        QByteArray Main;
    };
    const TCase cases[] = {
        {"none stored", ""},
        {"an earlier day", "LastStartup=40000.50000\r\n"},
    };
    makeFolders({});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile f(ini());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[Main]\r\nDatabasePath=" + path("db").toUtf8() + "\r\n" + c.Main);
        f.close();
        const double before = LocalNow();
        QByteArray err;
        EXPECT_EQ(quorvanta({"DELETE", "a", "b"}, &err), 2);
        EXPECT_FALSE(err.contains("read-only")) << err.constData();
        const QByteArray text = state(ini()).Bytes;
        const qsizetype at = text.indexOf("LastStartup=");
        ASSERT_GE(at, 0) << text.constData();
        const double stored = text.mid(at + 12, text.indexOf('\r', at) - at - 12).toDouble();
        EXPECT_GE(stored, std::floor(before)) << text.constData();
    }
}

}  // namespace
