// Listing a whole remote tree: recursive commands where the server takes them and the tree is deep
// enough, folder by folder otherwise, and folders that cannot be listed kept with their reason.
#include "backends/fake_backend.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

// "/" holds d1 and f0; d1 holds d2 and f1; d2 holds d3 and f2; d3 holds f3.
void BuildTree(TFakeBackend& backend) {
    // Each file is one byte longer than the one a level up, so a size alone tells which file an
    // item came from: /f0 has 1 byte, /d1/d2/d3/f3 has 4.
    backend.AddFile(QStringLiteral("/f0"), "0");
    backend.AddFolder(QStringLiteral("/d1"));
    backend.AddFile(QStringLiteral("/d1/f1"), "11");
    backend.AddFolder(QStringLiteral("/d1/d2"));
    backend.AddFile(QStringLiteral("/d1/d2/f2"), "222");
    backend.AddFolder(QStringLiteral("/d1/d2/d3"));
    backend.AddFile(QStringLiteral("/d1/d2/d3/f3"), "3333");
}

// Names are relative to the start folder and in the order QStringList::sort gives ("d1/d2/d3"
// before "d1/d2/f2"), because the comparisons with SortedNames depend on position.
const QStringList kWholeTree = {"d1", "d1/d2", "d1/d2/d3", "d1/d2/d3/f3", "d1/d2/f2", "d1/f1", "f0"};

// Sorting hides the order in which folders were visited, which is not what these tests are about.
// Duplicates stay in, so a folder merged twice fails the comparison.
QStringList SortedNames(const TdmSyncFTP_Base& backend) {
    QStringList names;
    for (const TFTPListItem& item : backend.DirectoryListing->Items) names << item.FileName;
    names.sort();
    return names;
}

// Keeps the order in which the commands were sent, since the tests check which folder is asked
// first and where a fallback follows a refusal.
QStringList Listings(const TFakeBackend& backend) {
    QStringList listings;
    for (const QString& c : backend.Commands)
        if (c.startsWith(QStringLiteral("LIST"))) listings << c;
    return listings;
}

}  // namespace

TEST(FtpTreeListing, RecursiveCommandOnlyFromTheMinimumDepth) {
    TFakeBackend backend;
    BuildTree(backend);
    backend.FTPSettings.FTPCommandNumber = 2;
    // Levels count from the start folder: / is 0 and /d1 is 1, so both get the plain command.
    // /d1/d2 is 2 and gets one recursive command that also covers d3, hence three commands for
    // four folders.
    backend.MinRecursionLevel = 2;
    backend.BaseGetFTPListing("", true, true, false, 0);
    EXPECT_EQ(Listings(backend), (QStringList{"LIST -al /", "LIST -al /d1", "LIST -alR /d1/d2"}));
    EXPECT_EQ(SortedNames(backend), kWholeTree);
    EXPECT_TRUE(backend.RecursiveListingDetected);
    EXPECT_EQ(backend.FTPCurrentDir, QByteArray("/"));  // back where it started
    // Sizes and kinds survive the prefixing.
    for (const TFTPListItem& item : backend.DirectoryListing->Items) {
        // The name comparison above has already failed if either item is absent, so these branches
        // cannot be passed over unnoticed.
        if (item.FileName == u"d1/d2/d3/f3") {
            EXPECT_EQ(item.Size, 4);
        } else if (item.FileName == u"d1/d2/d3") {
            EXPECT_EQ(item.ItemType, ditDirectory);
        }
    }
}

TEST(FtpTreeListing, ServerRefusingRecursionIsListedFolderByFolder) {
    TFakeBackend backend;
    BuildTree(backend);
    backend.RefusesRecursive = true;
    TRecordingWalker walker(&backend);
    bool inListingDuringCommands = true;
    // The flag can only fall: one LIST sent while the walker is not in its listing state leaves it
    // false to the end.
    backend.OnList = [&] { inListingDuringCommands = inListingDuringCommands && walker.InListDirectory; };
    backend.BaseGetFTPListing("", true, true, false, 0);
    // Every folder is tried recursively first, then listed plainly.
    EXPECT_EQ(Listings(backend), (QStringList{"LIST -alR /", "LIST -al /", "LIST -alR /d1", "LIST -al /d1",
                                              "LIST -alR /d1/d2", "LIST -al /d1/d2", "LIST -alR /d1/d2/d3",
                                              "LIST -al /d1/d2/d3"}));
    EXPECT_EQ(SortedNames(backend), kWholeTree);
    // Set here although every recursive command was refused: the flag says that the result holds a
    // whole tree, not which command fetched it.
    EXPECT_TRUE(backend.RecursiveListingDetected);
    EXPECT_TRUE(inListingDuringCommands);
    EXPECT_FALSE(walker.InListDirectory);
    EXPECT_TRUE(walker.Statuses.contains(QStringLiteral("Listing /d1/d2")));
}

TEST(FtpTreeListing, UnreadableSubfolderIsMissedAndItsSiblingsListed) {
    for (const bool refusesRecursive : {false, true}) {
        SCOPED_TRACE(refusesRecursive ? "folder by folder" : "recursive");
        TFakeBackend backend;
        BuildTree(backend);
        backend.AddFolder(QStringLiteral("/d1/locked"));
        backend.AddFile(QStringLiteral("/d1/locked/secret"), "s");
        backend.Unreadable << QStringLiteral("/d1/locked");
        backend.RefusesRecursive = refusesRecursive;
        backend.BaseGetFTPListing("", true, true, false, 0);
        QStringList expected = kWholeTree;
        // The locked folder itself was seen in its parent's listing and stays an item; the file
        // inside it is what must be absent.
        expected << QStringLiteral("d1/locked");
        expected.sort();
        EXPECT_EQ(SortedNames(backend), expected);
        std::vector<TMissedFolder> missed;
        for (const TMissedFolder& m : backend.DirectoryListing->MissedFolders)
            if (!m.Folder.isEmpty()) missed.push_back(m);
        ASSERT_EQ(missed.size(), 1u);
        EXPECT_EQ(missed[0].Folder, QStringLiteral("/d1/locked"));
        ASSERT_TRUE(missed[0].Error);
        EXPECT_EQ(*missed[0].Error, QStringLiteral("550 Permission denied"));
    }
}

TEST(FtpTreeListing, FailureWithoutFallbackLeavesAsThePlainBackendError) {
    TFakeBackend backend;
    BuildTree(backend);
    backend.FTPSettings.FTPCommandNumber = 1;  // "LIST -al" has no plainer form to fall back on
    backend.Unreadable << QStringLiteral("/");
    try {
        backend.BaseGetFTPListing("", true, false, false, 0);
        FAIL() << "no exception";
    } catch (const EZQFTPError& e) {
        // The catch clause would also take a derived exception; typeid on the reference gives the
        // dynamic type, so this line pins the exact class.
        EXPECT_EQ(typeid(e), typeid(EZQFTPError));
        EXPECT_EQ(e.Message(), QStringLiteral("550 Permission denied"));
    }
    EXPECT_EQ(Listings(backend), QStringList{"LIST -al /"});
}

TEST(FtpTreeListing, AbortingRunStopsAfterTheFolderInHand) {
    TFakeBackend backend;
    BuildTree(backend);
    backend.AddFolder(QStringLiteral("/e1"));
    backend.AddFile(QStringLiteral("/e1/g"), "g");
    backend.RefusesRecursive = true;
    TRecordingWalker walker(&backend);
    walker.OnStatus = [&](const QString& text) {
        if (text == u"Listing /d1") walker.Aborting = true;
    };
    backend.BaseGetFTPListing("", true, true, false, 0);
    const QStringList listings = Listings(backend);
    EXPECT_FALSE(listings.contains(QStringLiteral("LIST -al /e1"))) << listings.join(u';').toStdString();
    // An aborted run returns without an exception and still goes back to the start folder.
    EXPECT_EQ(backend.FTPCurrentDir, QByteArray("/"));
}
