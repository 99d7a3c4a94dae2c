// The built program run from the command line when it cannot take the profile's job mutex:
// another run holds it, or the runtime folder cannot be used. The run says so on standard error
// and in the profile's stored report, and copies nothing.
#include "program_run_fixture.h"

#include "filesystem/path_variables.h"
#include "platform/named_mutex.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

class JobMutexProgram : public ProgramRunFixture {
protected:
    void SetUp() override {
        makeFolders({"L", "R"});
        writeFile("L/a.txt", "first", 1700000000);
        QByteArray err;
        ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + path("R"), "/L2R=Yes"}, &err), 0)
            << err.constData();
        // The last run went well, and its report says so.
        ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData();
        ASSERT_TRUE(QFile::exists(path("R/a.txt")));
        goodReport = report();
        ASSERT_FALSE(goodReport.startsWith(QStringLiteral("Not started"))) << goodReport.toStdString();
        writeFile("L/b.txt", "second", 1700000100);
    }
    void TearDown() override { SetNamedMutexFolder(QString()); }

    QString goodReport;
};

TEST_F(JobMutexProgram, ARunWithoutItsJobMutexSaysSoOnStandardErrorAndInItsReport) {
    enum class TCause { HeldByAnotherRun, RuntimeFolderOpenToOthers };
    struct TCase {
        const char* Label;
        TCause Cause;
        const char* Why;
    };
    const TCase cases[] = {
        {"held by another run", TCause::HeldByAnotherRun, "held by another run of this profile"},
        {"runtime folder open to others", TCause::RuntimeFolderOpenToOthers, "private runtime folder cannot be used"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const QString runtime = path("runtime/quorvanta");
        std::unique_ptr<TNamedMutex> held;
        if (c.Cause == TCause::HeldByAnotherRun) {
            SetNamedMutexFolder(runtime);
            held = std::make_unique<TNamedMutex>(ProfileMutexName(QStringLiteral("P")));
            ASSERT_TRUE(held->TryAcquire());
        } else {
            ASSERT_TRUE(QDir().mkpath(runtime));
            ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0777), 0);
        }
        QByteArray err;
        EXPECT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 1) << err.constData();
        EXPECT_TRUE(err.contains("Profile \"P\" not started: ")) << err.constData();
        EXPECT_TRUE(err.contains(c.Why)) << err.constData();
        const QString stored = report();
        EXPECT_TRUE(stored.startsWith(QStringLiteral("Not started: "))) << stored.toStdString();
        EXPECT_TRUE(stored.contains(QString::fromLatin1(c.Why))) << stored.toStdString();
        EXPECT_FALSE(QFile::exists(path("R/b.txt")));
        held.reset();
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
    }
    // With the mutex free again the run goes ahead and its report replaces the complaint.
    QByteArray err;
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData();
    EXPECT_TRUE(QFile::exists(path("R/b.txt")));
    EXPECT_FALSE(report().startsWith(QStringLiteral("Not started"))) << report().toStdString();
}

}  // namespace
