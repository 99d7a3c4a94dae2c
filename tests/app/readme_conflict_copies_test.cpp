// What the README says of conflicts kept as copies agrees with what a two-way run does (shown on
// disk by TwoWayReadme): the renamed version follows to the other side, so both sides end with
// both versions. Every paragraph and list item of the README that speaks of "rename one source"
// is read.
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

QString readmeText() {
    // The README lies at the top of the source tree, two folders above this file.
    QFile f(QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../../README.md"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(ReadmeConflictCopies, NoPassageSaysTheOtherVersionStaysBehind) {
    const QString readme = readmeText();
    ASSERT_FALSE(readme.isEmpty());
    // Paragraphs and list items, with their lines joined.
    const QStringList passages =
        readme.split(QRegularExpression(QStringLiteral("\\n\\s*\\n|\\n(?=- )")), Qt::SkipEmptyParts);
    int speaking = 0;
    for (QString passage : passages) {
        passage.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
        if (!passage.contains(QStringLiteral("rename one source"), Qt::CaseInsensitive)) continue;
        ++speaking;
        EXPECT_FALSE(passage.contains(QStringLiteral("does not yet follow")) ||
                     passage.contains(QStringLiteral("not yet follow")))
            << passage.toStdString();
    }
    EXPECT_GE(speaking, 1);
}

}  // namespace
