// The program run from the command line with several files copied in parallel: "quorvanta /RUN=P /U"
// with P a mirror of a tree of many small files and a few large ones, with 2, 4 and 8 copiers. The
// right tree must equal the left one file by file (content and time), the report must count every
// file, and a second run must find nothing to do.
#include "program_run_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

namespace {

struct TPoolItem {
    QByteArray Content;
    int64_t MTime = 0;
    bool operator==(const TPoolItem& o) const { return Content == o.Content && MTime == o.MTime; }
};

// Every file below Root by its relative path, with its content and time.
std::map<QString, TPoolItem> poolTreeOf(const QString& Root) {
    std::map<QString, TPoolItem> items;
    QDirIterator it(Root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        struct stat st {};
        if (::stat(QFile::encodeName(file).constData(), &st) != 0) continue;
        QFile f(file);
        TPoolItem item;
        if (f.open(QIODevice::ReadOnly)) item.Content = f.readAll();
        item.MTime = st.st_mtim.tv_sec;
        items[file.mid(Root.size())] = item;
    }
    return items;
}

struct TPoolCase {
    const char* Name;
    int Copiers;
};

class CopierPoolProfile : public ProgramRunFixture, public ::testing::WithParamInterface<TPoolCase> {
protected:
    void SetUp() override { makeFolders({"left", "right"}); }
    QString left() const { return path("left"); }
    QString right() const { return path("right"); }
};

TEST_P(CopierPoolProfile, EveryFileArrivesWholeAndASecondRunHasNothingToDo) {
    // Small files in many folders, with large ones among them, so that large and small jobs meet
    // in the same copier threads.
    constexpr int kFolders = 40;
    constexpr int kSmallPerFolder = 30;
    constexpr int kLarge = 6;
    for (int d = 0; d < kFolders; ++d) {
        const QString folder = QStringLiteral("left/d%1").arg(d, 2, 10, QChar(u'0'));
        QDir().mkpath(path(folder));
        for (int f = 0; f < kSmallPerFolder; ++f)
            writeFile(folder + QStringLiteral("/f%1.txt").arg(f), QByteArray::number(d * 1000 + f).repeated(40),
                      1600000000 + d * 100 + f);
    }
    for (int l = 0; l < kLarge; ++l) {
        QByteArray big(6 * 1024 * 1024 + l * 4097, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i) big[i] = char('a' + (i * 7 + l) % 26);
        writeFile(QStringLiteral("left/d%1/large%2.bin").arg(l * 7, 2, 10, QChar(u'0')).arg(l), big, 1650000000 + l);
    }
    const int files = kFolders * kSmallPerFolder + kLarge;

    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + left(), "/RIGHT=" + right(), "/L2R=Yes", "/R2L=No",
                         "/MODE=EXACTMIRROR", "/UASpecWarn=No",
                         "/MaxParallelCopiers=" + QString::number(GetParam().Copiers)},
                        &err),
              0)
        << err.constData();
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(4000).toStdString();
    EXPECT_TRUE(report().startsWith(QString::number(files) + QStringLiteral(" copied ("))) << report().toStdString();
    const auto leftTree = poolTreeOf(left());
    const auto rightTree = poolTreeOf(right());
    ASSERT_EQ(rightTree.size(), leftTree.size());
    for (const auto& [name, item] : leftTree) {
        const auto found = rightTree.find(name);
        ASSERT_NE(found, rightTree.end()) << name.toStdString();
        EXPECT_TRUE(found->second == item) << name.toStdString();
    }

    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(4000).toStdString();
    EXPECT_EQ(report(), "Nothing to be done") << logs(4000).toStdString();
}

const TPoolCase kPoolCases[] = {{"TwoCopiers", 2}, {"FourCopiers", 4}, {"EightCopiers", 8}};

INSTANTIATE_TEST_SUITE_P(Copiers, CopierPoolProfile, ::testing::ValuesIn(kPoolCases),
                         [](const ::testing::TestParamInfo<TPoolCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
