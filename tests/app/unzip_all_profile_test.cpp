// "Unzip all ZIP files" on a copy from a local folder to another, run as a person runs it
// ("quorvanta /RUN=P /U"): an archive whose item holds more than its headers declare fails, leaves
// nothing of that item at the destination, and the run's log gives the reason of the failure.
#include "program_run_fixture.h"
#include "zip_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

class UnzipAllProfile : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"L", "R"}); }
};

TEST_F(UnzipAllProfile, AnItemLargerThanItsArchiveSaysFailsWithItsReasonAndLeavesNothing) {
    const QString archive = path("L/bomb.zip");
    {
        TZipComponent z;
        ASSERT_TRUE(z.Open(archive, true)) << z.LastErrorText.toStdString();
        ASSERT_TRUE(z.AddBuffer(QByteArray(8 << 20, 'x'), QStringLiteral("bomb.bin"), kUnixEpoch, 32, {}));
        ASSERT_TRUE(z.Close()) << z.LastErrorText.toStdString();
    }
    ASSERT_LT(QFileInfo(archive).size(), 64 * 1024);
    ASSERT_TRUE(UnderstateItemSize(archive, "bomb.bin", 1024));
    writeFile("L/plain.txt", "plain", 1600000000);

    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + path("R"), "/L2R=Yes", "/R2L=No",
                         "/UnzipAll=Yes"},
                        &err),
              0)
        << err.constData();
    const int code = quorvanta({"/RUN=P", "/U"}, &err);
    const std::string context = "exit " + std::to_string(code) + "\nstderr: " + err.toStdString() +
                                "\nreport: " + report().toStdString() + "\n" + logs(8000).toStdString();
    EXPECT_EQ(code, 1) << context;
    EXPECT_EQ(QFile(path("R/plain.txt")).size(), 5) << context;
    // Nothing of the item, under its name or a working name.
    QStringList left;
    for (QDirIterator it(path("R"), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
        const QFileInfo f(it.next());
        if (f.fileName() != QStringLiteral("plain.txt") && f.fileName() != QStringLiteral("bomb.zip"))
            left << f.fileName() + u' ' + QString::number(f.size());
    }
    EXPECT_EQ(left, QStringList()) << context;
    // The log names the archive with its reason, never with an empty one.
    EXPECT_TRUE(logs().contains(QStringLiteral("holds more than the 1024 bytes it declares"))) << context;
    EXPECT_FALSE(logs().contains(QStringLiteral("bomb.zip ()"))) << context;
}

}  // namespace
