// The remote listing service as the preparation meets it: the listing file read by the
// remote-listing walker, and the request, the wait and the retrieval of listings and their parts.
// A test helper plays the service outside the program: it reads requests from the exchange folder
// and writes listings, their growing ".tmp" files and their parts, on a clock the test drives.
#include "prep_test_profile.h"
#include "prep_test_support.h"
#include "remote_walker_double.h"
#include "test_helpers.h"
#include "test_run_log.h"
#include "test_settings.h"

#include "filesystem/zip_component.h"
#include "foundation/compact_string.h"
#include "foundation/fake_question_host.h"
#include "foundation/prep_exception.h"
#include "platform/file_api.h"
#include "prep/remote_listing_traverse.h"
#include "remote/walker_log.h"
#include "traversal/local_folder_traverse.h"
#include "profile/app_state.h"
#include "profile/logging_options.h"
#include "profile/sync_selection.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

namespace {

// ---- Listing texts

// An attribute line: attributes, size and FILETIME in their columns, and the reparse tag.
QByteArray attrLine(uint32_t attr, uint64_t size, uint64_t time, std::optional<uint32_t> tag = std::nullopt) {
    // The columns are fixed: "A:" and 8 hex digits, "S:" and 16, "M:" and 16, which makes 46
    // characters, and with a tag "R:" and 8 more for 56. For attributes 0x20 and size 5 the line
    // starts "A:00000020S:0000000000000005M:". Tests that damage a line by offset count on this
    // layout.
    QByteArray l = "A:" + QByteArray::number(attr, 16).rightJustified(8, '0') + "S:" +
                   QByteArray::number(size, 16).rightJustified(16, '0') + "M:" +
                   QByteArray::number(time, 16).rightJustified(16, '0');
    // The tag column is left out altogether when no tag is given. A tag of 0 passed in would still
    // be written, as eight zeros.
    if (tag) l += "R:" + QByteArray::number(*tag, 16).rightJustified(8, '0');
    // QByteArray::number gives hex digits in lower case, so the whole line is raised; the column
    // letters are capitals already.
    return l.toUpper();
}

// This value has fifteen significant hex digits, so attrLine has to pad it with a leading zero to
// fill the sixteen of its column.
constexpr uint64_t kTime = 0x01D5A0B0C0D0E0F0ULL;

// An entry takes two lines, the name and then its attribute line. A test that leaves out or
// damages the second one shifts how the reader pairs the lines after it.
QByteArray fileLines(const QByteArray& name, uint64_t size = 5) { return name + "\r\n" + attrLine(0x20, size, kTime) + "\r\n"; }
QByteArray folderEntry(const QByteArray& name) { return name + "\r\n" + attrLine(0x10, 0, kTime) + "\r\n"; }

// The version line and the separator line that open a listing. Version 1.3 turns on the unescaping
// of names, and "/" is the separator used in the folder lines that follow.
const QByteArray kHeader = "\"VER\":1.3\r\n\"SEP\":/\r\n";

// One listed item.
struct TItem {
    QString Name;
    uint32_t Attr = 0;
    int64_t Size = 0;
    TFileTime Time = 0;
    uint32_t Tag = 0;
};

struct TFolderListing {
    // The code that ended the walk, whether FindFirst gave it or a later FindNext. 18 is the
    // Windows code for no more files, so a folder read to its proper end shows 18 and not 0.
    int32_t Code = 0;
    QList<TItem> Items;
    QStringList Names() const {
        QStringList names;
        for (const TItem& i : Items) names << i.Name;
        return names;
    }
};

// Walks one folder to its end through the same FindFirst, FindNext and FindClose calls for a
// listing walker and for a direct one. Entries found before an error stay in Items, so a test can
// check both what was delivered and how the folder ended. The mask has every bit set but 0x8.
TFolderListing listFolder(tZQFolderTraverse& w, const QString& path) {
    TFolderListing out;
    PDirType F = nullptr;
    int32_t code = w.FindFirst(path, 0xFFFFFFF7, F, false, false, false, 1, 1);
    while (code == 0) {
        // A local folder read directly has its dot entries as well.
        if (F->Name != u"." && F->Name != u"..") out.Items << TItem{F->Name, F->Attr, F->Size, F->Time, F->ReparseTag};
        // F is read only after a call that returned 0; the code that breaks the loop is kept for
        // the caller.
        code = w.FindNext(F);
    }
    out.Code = code;
    w.FindClose(F);
    return out;
}

// ---- The clock of the waits and the service on it

struct TFakeClock {
    // Milliseconds that pass only when the code under test pauses, so a wait of forty minutes
    // takes no real time.
    uint64_t Now = 0;
    // Runs inside each pause; here a test lets the outside service act while the program waits. It
    // may be empty.
    std::function<void()> OnPause;
};
// The two functions below have no state of their own and find the running test's clock through
// this pointer. The fixture sets it before it installs them and clears it after it has taken them
// out, so they don't meet a null pointer.
TFakeClock* gClock = nullptr;
uint64_t fakeTicks() { return gClock->Now; }
void fakePause(int ms) {
    // The time moves before the callback runs, so a service polled from it already sees the end of
    // the pause.
    gClock->Now += uint64_t(ms);
    if (gClock->OnPause) gClock->OnPause();
}

// The remote listing service on a local exchange folder: it takes up each request and answers it
// as the test says.
class TListingService {
public:
    // A service object serves a single request: once Poll has noted a request name it looks for no
    // other. Tests that go through several rounds assign a fresh object for each round.
    explicit TListingService(QString exchange) : Exchange(std::move(exchange)) {}

    QString Exchange;
    // The listing (and its parts, numbered from 1) to write.
    QByteArray Listing;
    QList<QByteArray> Parts;
    // The listing is complete this many milliseconds after the request came; meanwhile its
    // ".tmp" file grows (when Grows). Never: no listing is ever written.
    uint64_t AnswerAfterMs = 0;
    bool Grows = false;
    // Checked before the growing branch in Poll, so with Never set there is no ".tmp" file either
    // and the waiting side sees no sign of life.
    bool Never = false;
    // The listing goes out as a ZIP archive.
    bool Zipped = false;
    // The first part number written (parts before it are taken as fetched in earlier runs).
    int FirstPart = 1;

    // What Poll learned from the request. An empty RequestName also means that no request has been
    // taken up yet.
    QString RequestName, RequestText, ListingName;
    uint64_t RequestSeenAt = 0;
    bool Answered = false;

    // One step of the service at the given time. The first call that finds a request notes its
    // name, text and time; this or a later call writes the answer once the delay is over. With a
    // delay of 0 both happen in the same call.
    void Poll(uint64_t now) {
        if (RequestName.isEmpty()) {
            const QStringList requests =
                QDir(Exchange).entryList({QStringLiteral("Qarn.listingrequest.$$$.*.$$$")}, QDir::Files);
            if (requests.isEmpty()) return;
            RequestName = requests.first();
            RequestText = QString::fromUtf8(ReadTestFile(Exchange + "/" + RequestName));
            // The prefix "Qarn.listingrequest.$$$." is 24 characters long and the ending ".$$$" is
            // 4. From "Qarn.listingrequest.$$$.77.$$$", 30 characters, this takes 30 - 24 - 4 = 2
            // characters, "77", and the listing is then named "Qarn.listing.$$$.77.$$$".
            const QString id = RequestName.mid(24, RequestName.size() - 24 - 4);
            ListingName = QStringLiteral("Qarn.listing.$$$.") + id + QStringLiteral(".$$$");
            RequestSeenAt = now;
        }
        if (Answered || Never) return;
        const QString tmp = Exchange + "/" + ListingName + ".tmp";
        if (now < RequestSeenAt + AnswerAfterMs) {
            if (Grows) {
                // Ten bytes are added at each poll, so the file's size differs from one pause to
                // the next, which is the progress the waiting code looks for.
                QFile f(tmp);
                if (f.open(QIODevice::Append)) f.write("0123456789");
            }
            return;
        }
        // Set before the files are written, so a later poll does not write them again after the
        // program has taken them away.
        Answered = true;
        put(ListingName, Listing);
        // Part numbers are padded to three digits: with FirstPart 3 the first entry of Parts goes
        // out under the listing name plus ".003".
        for (int i = 0; i < Parts.size(); ++i)
            put(ListingName + "." + QString::number(FirstPart + i).rightJustified(3, u'0'), Parts[i]);
        // The growing file goes last, when the finished listing already stands under its own name,
        // so at no moment are both missing.
        QFile::remove(tmp);
    }

private:
    // Written under the growing name and renamed into place, as the service does.
    void put(const QString& name, const QByteArray& content) {
        // The ".work" name matches neither the listing nor its ".tmp" file, so a reader that looks
        // for those can't pick up half-written content.
        const QString tmp = Exchange + "/" + name + ".work";
        // The archive holds the listing as one entry, but the outer file keeps the plain listing
        // name. The reader therefore has to tell a ZIP from text by something other than the name.
        if (Zipped) {
            TZipComponent zip;
            ASSERT_TRUE(zip.Open(tmp, true));
            ASSERT_TRUE(zip.AddBuffer(content, QStringLiteral("listing.txt"), 0, 0x20, {}));
            ASSERT_TRUE(zip.Close());
        } else {
            WriteTestFile(tmp, content);
        }
        // QFile::rename does not replace an existing file, so this fails if a listing of that name
        // is still there. ASSERT_TRUE leaves only this function; Poll goes on with the next file.
        ASSERT_TRUE(QFile::rename(tmp, Exchange + "/" + name));
    }
};

// Gives each test a temporary tree, a fake clock, an open run log and a profile whose right side
// is the exchange folder with a plain local walker. The walker, part and request tests build on
// it.
class RemoteListing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree.Dir.isValid());
        // The pointer has to be set before the clock functions go in, because both of them
        // dereference it.
        gClock = &clock;
        SetRemoteListingClock(fakeTicks, fakePause);
        AppState().Reset();
        LoggingOptions = 0;
        exchange = tree.Folder("exchange");
        p.ThisLeftPath = tree.Folder("left");
        p.ThisRightPath = exchange;
        p.RightRemoteListing = true;
        p.RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        openRunLog();
    }
    void TearDown() override {
        // Several tests close the log themselves in order to read it, so it is closed here only if
        // it is still open.
        if (RunLog.IsOpen()) closeRunLog();
        SetRemoteListingClock(nullptr, nullptr);
        gClock = nullptr;
        AppState().Reset();
        LoggingOptions = 0;
        // Removes file-access rules that a test added, such as a forced read error, so they don't
        // reach the next test.
        fileapi::ClearTestSeam();
    }

    void openRunLog() { OpenTestRunLog(tree.Path("run.log")); }
    // Closing the log also returns its text. A test that wants to log more afterwards has to open
    // it again.
    QByteArray closeRunLog() { return CloseTestRunLog(tree.Path("run.log")); }

    // A listing file of the test's own, read by a walker on base "/base" that wraps Orig.
    std::unique_ptr<tZQRemoteListingTraverse> walkerOn(const QByteArray& listing,
                                                      std::unique_ptr<tZQFolderTraverse> orig = nullptr,
                                                      tSyncProfilePrep* profile = nullptr, bool internal = false) {
        // The counter gives each listing its own file, so two walkers in one test do not read or
        // remove each other's.
        const QString path = tree.Path(QStringLiteral("listing%1.txt").arg(++listings));
        WriteTestFile(path, listing);
        // With orig null there is no walker to fall back on, and a path outside the listing ends
        // in an error code. The last argument decides whether the walker goes on to the next
        // listing part by itself or leaves that to its caller.
        return std::make_unique<tZQRemoteListingTraverse>(path, orig, QStringLiteral("/base"), profile, true, internal);
    }

    // Members are destroyed in reverse order, so the profile with its walkers goes before the
    // tree, while their files still have a folder.
    TTestTree tree;
    TFakeClock clock;
    QString exchange;
    TTestPrep p;
    int listings = 0;
};

// ---- The listing file

TEST_F(RemoteListing, NamesAreUnescapedFromVersion13AndDecodedAsUtf8) {
    struct Case {
        const char* version;
        QByteArray name;
        QString expected;
    };
    // In version 1.3 the byte FF starts an escape: FF 2A stands for the line feed 0A, and FF FF
    // for one single byte that is not valid UTF-8 and decodes to one U+FFFD. Version 1.2 has no
    // escapes, so the same FF FF gives two U+FFFD and 2A stays an asterisk. The literals are split
    // because "\x2A" directly followed by b would be read as one longer hex escape.
    const Case cases[] = {
        {"1.3", QByteArray("a\xFF\x2A" "b"), QStringLiteral("a\nb")},
        {"1.3", QByteArray("x\xFF\xFF"), QStringLiteral("x") + QChar(0xFFFD)},
        {"1.3", QByteArray("\xC3\xA9t\xC3\xA9"), QStringLiteral("\u00E9t\u00E9")},
        {"1.2", QByteArray("x\xFF\xFF"), QStringLiteral("x") + QChar(0xFFFD) + QChar(0xFFFD)},
        {"1.2", QByteArray("a\xFF\x2A" "b"), QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("*b")},
    };
    for (const Case& c : cases) {
        auto w = walkerOn("\"VER\":" + QByteArray(c.version) + "\r\n\"SEP\":/\r\n\"DIR\":\r\n" + fileLines(c.name) +
                          ":::END\r\n");
        // The folder line with nothing after "DIR": stands for the base itself, which the walker
        // presents as "/base".
        const TFolderListing l = listFolder(*w, "/base/*");
        EXPECT_EQ(l.Code, 18) << c.version;
        ASSERT_EQ(l.Items.size(), 1) << c.version;
        EXPECT_EQ(l.Items[0].Name, c.expected) << c.version << " " << c.name.toHex().constData();
    }
}

TEST_F(RemoteListing, WithoutSeparatorLineTheSecondLineIsTheBasesFolderLine) {
    // The second line is where a separator line could stand. As it is a folder line instead, it
    // has to be kept and used as such, or "one.txt" and "sub" would belong to no folder.
    auto w = walkerOn("\"VER\":1.3\r\n\"DIR\":\r\n" + fileLines("one.txt") + folderEntry("sub") +
                      "\"DIR\":/sub\r\n" + fileLines("two.txt") + ":::END\r\n");
    EXPECT_TRUE(w->ServerIsWindows);
    EXPECT_EQ(listFolder(*w, "/base/*").Names(), QStringList({"one.txt", "sub"}));
    EXPECT_EQ(listFolder(*w, "/base/sub/*").Names(), QStringList({"two.txt"}));

    // A first line without a version is read as version 1.2; LF alone ends lines as well.
    auto old = walkerOn("\"SEP\":/\n\"DIR\":\n" + QByteArray("a.txt\n") + attrLine(0x20, 1, kTime) + "\n:::END\n");
    // The "/" on the separator line is what marks the server as not Windows; the walker above,
    // which had no such line, took it for Windows.
    EXPECT_FALSE(old->ServerIsWindows);
    EXPECT_DOUBLE_EQ(old->Version, 1.2);
    EXPECT_EQ(listFolder(*old, "/base/*").Names(), QStringList({"a.txt"}));
}

TEST_F(RemoteListing, AFolderAskedForAfterItsBlockWasPassedIsReplayedOnceAndReleased) {
    auto w = walkerOn(kHeader + "\"DIR\":\r\n" + folderEntry("a") + folderEntry("b") + "\"DIR\":/a\r\n" +
                      fileLines("a1") + fileLines("a2") + "\"DIR\":/b\r\n" + fileLines("b1") + ":::END\r\n");
    EXPECT_EQ(listFolder(*w, "/base/*").Names(), QStringList({"a", "b"}));
    // The listing can only be read forwards. To reach b the walker passes a's block, so it has to
    // keep those entries; they show up under "/a/" in the next check.
    EXPECT_EQ(listFolder(*w, "/base/b/*").Names(), QStringList({"b1"}));
    EXPECT_EQ(w->SkippedDirectoryNames(), QStringList({"/a/"}));
    // Now a comes from the kept entries: names in their order and the usual end code 18, so the
    // caller sees no difference. Kept entries are dropped once delivered, which holds memory down
    // in a large tree.
    const TFolderListing a = listFolder(*w, "/base/a/*");
    EXPECT_EQ(a.Names(), QStringList({"a1", "a2"}));
    EXPECT_EQ(a.Code, 18);
    EXPECT_TRUE(w->SkippedDirectoryNames().isEmpty());
    EXPECT_TRUE(w->EndMarkerFound);
}

TEST_F(RemoteListing, AttributeLinesGiveAttributesSizeTimeAndReparseTag) {
    // The values are picked for their width: the size 0x123456789 needs 33 bits, the tag
    // 0xA000000C has its top bit set, and the time differs from the other entry's in its last
    // digit alone. A parser working with too few bits or a signed 32-bit tag would show up here.
    auto w = walkerOn(kHeader + "\"DIR\":\r\n" + "link\r\n" + attrLine(0x410, 0, kTime, 0xA000000C) + "\r\n" +
                      "big.bin\r\n" + attrLine(0x21, 0x123456789ULL, kTime + 7) + "\r\n:::END\r\n");
    const TFolderListing l = listFolder(*w, "/base/*");
    ASSERT_EQ(l.Items.size(), 2);
    EXPECT_EQ(l.Items[0].Attr, 0x410u);
    EXPECT_EQ(l.Items[0].Tag, 0xA000000Cu);
    EXPECT_EQ(l.Items[1].Attr, 0x21u);
    EXPECT_EQ(l.Items[1].Size, 0x123456789LL);
    EXPECT_EQ(l.Items[1].Time, TFileTime(kTime + 7));
    // The second entry has no tag column and must read 0, not the tag left over from the entry
    // before it.
    EXPECT_EQ(l.Items[1].Tag, 0u);
}

TEST_F(RemoteListing, AnAttributeLineThatIsNotCompleteLeavesTheEntryItsNameOnly) {
    // The full form of 56 characters with a tag, so that the tag column can be damaged as well.
    QByteArray good = attrLine(0x20, 5, kTime, 1);
    const auto broken = [&](int at, char c) {
        QByteArray l = good;
        l[at] = c;
        return l;
    };
    // Counted from 0, attributes fill 2 to 9, size 12 to 27, time 30 to 45 and tag 48 to 55. So 14
    // hits the size, 5 the attributes, 35 the time, 50 the tag, and 10 the letter S itself. The
    // cut at 40 ends inside the time, and the last line has no columns at all.
    const QByteArray lines[] = {broken(14, 'X'), broken(5, 'g'), broken(35, '-'), broken(50, 'Z'),
                                broken(10, 'T'), good.left(40), "garbage"};
    for (const QByteArray& line : lines) {
        auto w = walkerOn(kHeader + "\"DIR\":\r\nname.txt\r\n" + line + "\r\nnext.txt\r\n" + attrLine(0x20, 9, kTime) +
                          "\r\n:::END\r\n");
        const TFolderListing l = listFolder(*w, "/base/*");
        ASSERT_EQ(l.Items.size(), 2) << line.constData();
        EXPECT_EQ(l.Items[0].Name, "name.txt");
        EXPECT_EQ(l.Items[0].Attr, 0u) << line.constData();
        // A size of -1 marks it as unknown, which keeps such an entry apart from a file that is
        // really empty. No field is taken over in part: one bad column voids the whole line.
        EXPECT_EQ(l.Items[0].Size, -1) << line.constData();
        EXPECT_EQ(l.Items[0].Time, 0) << line.constData();
        EXPECT_EQ(l.Items[0].Tag, 0u) << line.constData();
        // The line after it was taken as its attribute line; the next entry is whole.
        EXPECT_EQ(l.Items[1].Size, 9);
    }
}

TEST_F(RemoteListing, ErrorLinesFailTheFolderOrTheEntry) {
    // An error line right after a folder line fails that folder at once, as for "locked" and
    // "odd". Under "ok" it stands where the attribute line of "f" belongs, and its code still
    // comes out as the result of the folder.
    auto w = walkerOn(kHeader + "\"DIR\":\r\n" + folderEntry("locked") + folderEntry("odd") + folderEntry("ok") +
                      "\"DIR\":/locked\r\n\"ERR\":5\r\n\"DIR\":/odd\r\n\"ERR\":x\r\n\"DIR\":/ok\r\nf\r\n\"ERR\":32\r\n"
                      ":::END\r\n");
    // Errors inside subfolders do not touch the base, whose own block is whole.
    EXPECT_EQ(listFolder(*w, "/base/*").Code, 18);
    EXPECT_EQ(listFolder(*w, "/base/locked/*").Code, 5);
    // A code that is not a number counts as 5.
    EXPECT_EQ(listFolder(*w, "/base/odd/*").Code, 5);
    EXPECT_EQ(listFolder(*w, "/base/ok/*").Code, 32);
}

TEST_F(RemoteListing, AFileThatIsNoListingIsRefused) {
    try {
        // The constructor reads the first line and throws, so no walker comes back.
        walkerOn("<html>not a listing</html>\r\n");
        FAIL() << "no exception";
    } catch (const EPrepException& e) {
        EXPECT_EQ(e.Message(), "Incorrect first line in remote listing");
    }
    // The exception has the bare message, while the run log also shows the line that was found,
    // which helps to see what the server sent instead.
    EXPECT_TRUE(closeRunLog().contains("Incorrect first line in remote listing: <html>not a listing</html>"));
    // The walker to wrap stays with the caller.
    std::unique_ptr<tZQFolderTraverse> orig = std::make_unique<tZQWindowsFolderTraverse>();
    WriteTestFile(tree.Path("empty.txt"), "");
    // The constructor takes the wrapped walker by reference and may move it out only once the
    // listing is accepted. If it took it earlier, a refused listing would leave the side with no
    // walker to read it directly.
    EXPECT_THROW(tZQRemoteListingTraverse(tree.Path("empty.txt"), orig, "/base", nullptr, false, false), EPrepException);
    EXPECT_NE(orig, nullptr);
}

TEST_F(RemoteListing, NamesThatCannotBeItemsOfTheFolderAreNeverListed) {
    // The explicit length 5 keeps the NUL inside the name; without it the array would end at
    // "nul". FF 05 is an escape that yields no valid byte. Each bad name has a complete attribute
    // line, so skipping it leaves the reader in step and "fine" is still found.
    auto w = walkerOn(kHeader + "\"DIR\":\r\n" + fileLines(".") + fileLines("..") + fileLines("a/b") +
                      fileLines(QByteArray("nul\0x", 5)) + fileLines("bad\xFF\x05" "esc") +
                      fileLines("fine") + ":::END\r\n");
    const TFolderListing l = listFolder(*w, "/base/*");
    EXPECT_EQ(l.Names(), QStringList({"fine"}));
}

TEST_F(RemoteListing, ADamagedOrCutListingFailsTheFolderInsteadOfShorteningIt) {
    // Cut short: the folder it stops in fails, folders it never reached are read directly.
    tree.File("base/a/real.txt");
    // The base names a, b and c, but there is no block for a, and the text stops after c1 without
    // an end marker.
    auto cut = walkerOn(kHeader + "\"DIR\":\r\n" + folderEntry("a") + folderEntry("b") + folderEntry("c") +
                            "\"DIR\":/b\r\n" + fileLines("b1") + "\"DIR\":/c\r\n" + fileLines("c1"),
                        std::make_unique<tZQWindowsFolderTraverse>());
    // The walker was made for "/base". Its base is moved to the real folder so that the wrapped
    // local walker can open the same paths on disk.
    cut->BasePath = tree.Path("base");
    EXPECT_EQ(listFolder(*cut, tree.Path("base/*")).Code, 18);
    // Looking for c passes b's block, which is kept. The names found before the cut are delivered,
    // and then 38, the Windows code for end of file, says the folder may have more. An 18 here
    // would make missing files look deleted.
    const TFolderListing c = listFolder(*cut, tree.Path("base/c/*"));
    EXPECT_EQ(c.Names(), QStringList({"c1"}));
    EXPECT_EQ(c.Code, 38);
    EXPECT_FALSE(cut->ReadingDirectly);
    // The file has been read to its end with no block for a, so the wrapped walker reads the
    // folder from disk.
    EXPECT_EQ(listFolder(*cut, tree.Path("base/a/*")).Names(), QStringList({"real.txt"}));
    EXPECT_TRUE(cut->ReadingDirectly);
    // The entries of b were kept before the cut and are complete, so they are used although the
    // listing as a whole is not.
    EXPECT_EQ(listFolder(*cut, tree.Path("base/b/*")).Names(), QStringList({"b1"}));

    // An empty line in a folder's block.
    auto empty = walkerOn(kHeader + "\"DIR\":\r\n" + fileLines("x") + "\r\n" + fileLines("y") + ":::END\r\n");
    const TFolderListing e = listFolder(*empty, "/base/*");
    EXPECT_EQ(e.Names(), QStringList({"x"}));
    // The empty line ends the folder with 13, the Windows code for invalid data, and y behind it
    // is not delivered. The x before it still is.
    EXPECT_EQ(e.Code, 13);

    // A read error in the middle of a folder.
    QByteArray many = kHeader + "\"DIR\":\r\n";
    // An entry takes 55 to 58 bytes, so the file comes to over 170 KB and needs further reads
    // after the first block.
    for (int i = 0; i < 3000; ++i) many += fileLines("file" + QByteArray::number(i));
    auto failing = walkerOn(many + ":::END\r\n");
    fileapi::TSeamRule rule;
    rule.Op = fileapi::TSeamOp::Read;
    // The rule is tied to the file's name, so reads of the run log and of the other listings go
    // through.
    rule.PathPart = QFileInfo(failing->thelistingfilename).fileName();
    rule.Errno = EIO;
    rule.Skip = 1;  // the walker read the file's first block when it opened it
    fileapi::AddTestSeamRule(rule);
    const TFolderListing f = listFolder(*failing, "/base/*");
    // The entries from the first block are delivered before the second read fails. Their exact
    // number depends on the block size, hence the loose bounds.
    EXPECT_GT(f.Items.size(), 100);
    EXPECT_LT(f.Items.size(), 3000);
    // The precise code is left open; it must be neither success nor the normal end, and the log
    // line has to carry the same number.
    EXPECT_NE(f.Code, 0);
    EXPECT_NE(f.Code, 18);
    EXPECT_TRUE(closeRunLog().contains("I/O Error " + QByteArray::number(f.Code) + " processing remote listing: ReadLn"));
}

TEST_F(RemoteListing, PathsOutsideTheBaseOrWithOtherMasksGoToTheWrappedWalker) {
    tree.File("basex/real.txt");
    // This walker wraps a local one, so a path outside "/base" can be answered from disk.
    // ReadingDirectly tells which source served the last folder and switches back with the next
    // listed one.
    auto w = walkerOn(kHeader + "\"DIR\":\r\n" + fileLines("listed") + ":::END\r\n",
                      std::make_unique<tZQWindowsFolderTraverse>());
    const QString other = tree.Path("basex");
    const TFolderListing l = listFolder(*w, other + "/*");
    EXPECT_EQ(l.Names(), QStringList({"real.txt"}));
    EXPECT_TRUE(w->ReadingDirectly);
    EXPECT_TRUE(w->FileExists(other + "/real.txt", false, 0));
    EXPECT_EQ(listFolder(*w, "/base/*").Names(), QStringList({"listed"}));
    EXPECT_FALSE(w->ReadingDirectly);
    // "anything" is not in the listing, yet the answer is yes: below the base the walker does not
    // check existence against the listed names. Callers can't use this to learn whether a file is
    // there.
    EXPECT_TRUE(w->FileExists("/base/anything", false, 0));
    // "/basex" is not below "/base".
    auto w2 = walkerOn(kHeader + "\"DIR\":\r\n" + fileLines("listed") + ":::END\r\n");
    // The two paths share their first five characters, so the comparison has to end at a
    // separator. With no wrapped walker the result is 3, the Windows code for path not found.
    EXPECT_EQ(listFolder(*w2, "/basex/*").Code, 3);
    EXPECT_TRUE(w2->ReadingDirectly);
    std::unique_ptr<tZQFolderTraverse> asBase = std::move(w);
    // The listing walker goes away and the one it wrapped comes back as the owner's walker. w is
    // empty after the move above and must not be used again.
    asBase = ReleaseRemoteListingTraverser(std::move(asBase));
    EXPECT_EQ(dynamic_cast<tZQRemoteListingTraverse*>(asBase.get()), nullptr);
    EXPECT_NE(dynamic_cast<tZQWindowsFolderTraverse*>(asBase.get()), nullptr);
}

// ---- Parts

const QByteArray kPart0 = kHeader + "\"DIR\":\r\n" + folderEntry("a") + folderEntry("b") + "\"DIR\":/a\r\n" +
                          fileLines("a1") + ":::PARTEND\r\n";
// Folder a is split over the parts: a1 stands before the part end and a2 at the start of this
// part, which repeats the header and names the folder again. Only this part closes with the end
// marker, so a reader can tell a finished part from a finished listing.
const QByteArray kPart1 =
    kHeader + "\"DIR\":/a\r\n" + fileLines("a2") + "\"DIR\":/b\r\n" + fileLines("b1") + ":::END\r\n";

class RemoteListingParts : public RemoteListing {
protected:
    void SetUp() override {
        RemoteListing::SetUp();
        // The next part's name is this name plus the part number, here ".001". The base SetUp has
        // to run first because it creates the exchange folder.
        p.RightCurrentRemoteListingFilename = QStringLiteral("Qarn.listing.$$$.77.$$$");
        WriteTestFile(exchange + "/Qarn.listing.$$$.77.$$$.001", kPart1);
    }
};

TEST_F(RemoteListingParts, TwoPartsAreReadThroughWhenTheWalkerSwitchesItself) {
    for (const bool bFirst : {false, true}) {
        // Fetching the part removes it from the exchange folder, so each round puts it back and
        // sets the part number to 0 again.
        WriteTestFile(exchange + "/Qarn.listing.$$$.77.$$$.001", kPart1);
        p.RightRemoteListingPartNumber = 0;
        auto w = walkerOn(kPart0, nullptr, &p, true);
        EXPECT_EQ(listFolder(*w, "/base/*").Names(), QStringList({"a", "b"}));
        if (bFirst) {
            // Here b is asked for first. The walker passes a1, goes over to part 1, passes a2 and
            // stops at b, so the entries it keeps for a have to be joined from both parts.
            EXPECT_EQ(listFolder(*w, "/base/b/*").Names(), QStringList({"b1"}));
            EXPECT_EQ(listFolder(*w, "/base/a/*").Names(), QStringList({"a1", "a2"}));
        } else {
            EXPECT_EQ(listFolder(*w, "/base/a/*").Names(), QStringList({"a1", "a2"}));
            EXPECT_EQ(listFolder(*w, "/base/b/*").Names(), QStringList({"b1"}));
        }
        EXPECT_FALSE(w->SplitJobNow);
        EXPECT_TRUE(w->EndMarkerFound);
        EXPECT_EQ(p.RightRemoteListingPartNumber, 1);
        // The part was taken from the exchange folder.
        EXPECT_FALSE(QFileInfo::exists(exchange + "/Qarn.listing.$$$.77.$$$.001"));
    }
}

TEST_F(RemoteListingParts, WithoutSwitchingItselfAPartEndAsksForASplitAndTheNextFolderSwitches) {
    auto w = walkerOn(kPart0, nullptr, &p, false);
    EXPECT_EQ(listFolder(*w, "/base/*").Names(), QStringList({"a", "b"}));
    // The folder ends with a plain 18 although a2 waits in the next part. SplitJobNow is the one
    // sign that the folder is not complete, so a caller has to look at it after the walk.
    const TFolderListing a = listFolder(*w, "/base/a/*");
    EXPECT_EQ(a.Names(), QStringList({"a1"}));
    EXPECT_EQ(a.Code, 18);
    EXPECT_TRUE(w->SplitJobNow);
    // Asking for another folder makes the walker fetch part 1, pass a2 and find b there. The
    // request to split is then settled and the flag cleared.
    EXPECT_EQ(listFolder(*w, "/base/b/*").Names(), QStringList({"b1"}));
    EXPECT_FALSE(w->SplitJobNow);
    EXPECT_EQ(p.RightRemoteListingPartNumber, 1);
}

// The merge walk: a listing part that ends ends the profile's part; while verifying, the side
// goes on with the next listing part at once.
TEST_F(RemoteListingParts, TheMergeWalkEndsTheProfilePartAtAListingPartEnd) {
    for (const bool verifying : {false, true}) {
        SCOPED_TRACE(verifying);
        WriteTestFile(exchange + "/Qarn.listing.$$$.77.$$$.001", kPart1);
        p.RightRemoteListingPartNumber = 0;
        // The first round leaves 2 here, so it has to be cleared or the second round would start
        // as already ended.
        p.EndThisPartCode = 0;
        p.Verifying = verifying;
        p.Subfolders = true;
        p.LeftToRight = true;
        p.FileList = std::make_unique<TFileList>();
        const QString left = tree.Folder("left");
        tree.Folder("left/a");
        tree.Folder("left/b");
        p.LeftAW = EncodeCompactStr(left, 0);
        // The listing's base is the right side's path, as the service wrote it.
        p.RightAW = EncodeCompactStr(exchange, 0);
        p.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        const QString part0 = tree.Path(QStringLiteral("part0-%1.txt").arg(int(verifying)));
        WriteTestFile(part0, kPart0);
        std::unique_ptr<tZQFolderTraverse> local = std::make_unique<tZQWindowsFolderTraverse>();
        // The last argument is false, so the walker does not go over to the next part in the
        // middle of a folder and the merge walk has to deal with the part end.
        p.RightTraverser = std::make_unique<tZQRemoteListingTraverse>(part0, local, exchange, &p, true, false);
        bool skipped = false, good = false;
        p.Traverse(left, exchange, p.LeftAW, p.RightAW, true, true, "", 0, true, false, false, false, skipped, good,
                   false, true, false, false);
        // Borrowed from the profile, which still owns the walker; it is used only within this
        // round.
        auto* listing = dynamic_cast<tZQRemoteListingTraverse*>(p.RightTraverser.get());
        ASSERT_NE(listing, nullptr);
        bool listedB1 = false;
        // b1 stands in the second listing part alone, so its presence in the file list shows
        // whether that part was read.
        for (const TFileListEntry* e : *p.FileList) listedB1 = listedB1 || e->GetName() == QStringLiteral("b1");
        EXPECT_EQ(listedB1, verifying) << "the folder after the part end is listed only from the next part";
        if (verifying) {
            EXPECT_EQ(p.EndThisPartCode, 0);
            EXPECT_EQ(p.RightRemoteListingPartNumber, 1);
            EXPECT_FALSE(listing->SplitJobNow);
            EXPECT_TRUE(p.StartThisPartAfter.isEmpty());
        } else {
            // Without verifying, the profile's own part ends here with code 2, and b is left to
            // the following part.
            EXPECT_EQ(p.EndThisPartCode, 2);
            EXPECT_TRUE(listing->SplitJobNow);
        }
        p.DisposeOfFileList();
    }
}

TEST_F(RemoteListingParts, APartThatCannotBeHadIsNeverSkipped) {
    QFile::remove(exchange + "/Qarn.listing.$$$.77.$$$.001");
    auto w = walkerOn(kPart0, nullptr, &p, true);
    EXPECT_EQ(listFolder(*w, "/base/*").Names(), QStringList({"a", "b"}));
    // The part never comes: the folder it would finish fails, and the walk stops.
    const TFolderListing a = listFolder(*w, "/base/a/*");
    EXPECT_EQ(a.Code, 38);
    // The wait gives up after 40 minutes of the fake clock, 40 * 60 * 1000 = 2400000 ms.
    EXPECT_GE(clock.Now, 40u * 60 * 1000);
    // Part 2 is put there as a lure. Taking it while part 1 is missing would silently lose a2 and
    // what else part 1 held, and its files would look deleted, so the walker has to throw and
    // leave part 2 where it is.
    WriteTestFile(exchange + "/Qarn.listing.$$$.77.$$$.002", kPart1);
    try {
        listFolder(*w, "/base/b/*");
        FAIL() << "no exception";
    } catch (const EPrepException& e) {
        EXPECT_EQ(e.Message(), "SwitchToNextRemoteListingPartWithinSameProfilePart failed (1)");
    }
    EXPECT_TRUE(QFileInfo::exists(exchange + "/Qarn.listing.$$$.77.$$$.002"));
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains(": unable to load next remote listing part (Qarn.listing.$$$.77.$$$.001)"));
    EXPECT_TRUE(log.contains("Gave up waiting for remote listing"));
}

// ---- The request

TEST_F(RemoteListing, TheRequestSplitsOnlyOneSidedListingsThatAreNeverSplitOtherwise) {
    struct Case {
        bool left, right, neverSplit;
        int32_t memSize;
        const char* first;
    };
    // A split size goes out only when one side has a listing and the profile itself is not split.
    // It depends on memory but not in plain proportion: 200000000 gives 800000, while 10000000
    // gives 100000 and not 40000. In the other cases 2147483647, the largest signed 32-bit number,
    // means in effect no split.
    const Case cases[] = {
        {false, true, true, 200000000, "SPLITAFTER:800000"},
        {true, false, true, 200000000, "SPLITAFTER:800000"},
        {false, true, true, 10000000, "SPLITAFTER:100000"},
        {false, true, false, 200000000, "SPLITAFTER:2147483647"},
        {true, true, true, 200000000, "SPLITAFTER:2147483647"},
    };
    for (const Case& c : cases) {
        p.LeftRemoteListing = c.left;
        p.RightRemoteListing = c.right;
        AppState().NeverSplitJobs = c.neverSplit;
        AppState().MemSize = c.memSize;
        ASSERT_TRUE(p.SendRemoteListingRequest(true));
        // The argument true sends the request for the right side in each round, also where only
        // the left flag is set; the flags change just the split line.
        const QString request = p.RightRemoteListingRequestFile;
        const QString name = QFileInfo(request).fileName();
        EXPECT_EQ(QFileInfo(request).absolutePath(), exchange);
        ASSERT_TRUE(name.startsWith("Qarn.listingrequest.$$$.") && name.endsWith(".$$$")) << name.toStdString();
        // Prefix and ending take 24 + 4 = 28 characters, and what lies between is the id. The
        // listing name must hold the same id, as this is how the answer is matched to the request.
        const QString id = name.mid(24, name.size() - 28);
        EXPECT_FALSE(id.isEmpty());
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](QChar ch) { return ch.isDigit(); }));
        EXPECT_EQ(p.RightCurrentRemoteListingFilename, "Qarn.listing.$$$." + id + ".$$$");
        EXPECT_EQ(p.RightRemoteListingPartNumber, 0);
        const QByteArray text = ReadTestFile(request);
        // Splitting at the line feed leaves the carriage return on each piece, which is why the
        // expected lines end in "\r".
        const QList<QByteArray> lines = text.split('\n');
        EXPECT_TRUE(text.endsWith("Qarn.listingrequest.$$$.end\r\n")) << text.constData();
        EXPECT_EQ(lines[0], QByteArray(c.first) + "\r");
        EXPECT_EQ(lines[1], "ZIPOK\r");
        EXPECT_FALSE(text.contains("BASEPATH:"));
        // Equal counts mean that no line feed stands without its carriage return.
        EXPECT_EQ(text.count("\r\n"), text.count("\n"));
        QFile::remove(request);
    }
}

TEST_F(RemoteListing, TheRequestCarriesTheServicesBasePathAndTheSelection) {
    p.UseDifferentRemoteServicePaths = true;
    // The blanks around both folder values must be trimmed, or the request would go to a folder
    // that does not exist and the base path would be wrong.
    p.DifferentRemoteServiceFolderR = "  " + tree.Folder("other") + " ";
    p.LocalRemoteServiceFolderR = QStringLiteral(" D:\\Data\\Server ");
    p.FolderMasks = QStringLiteral("*keep*\r\nx*");
    p.ScanWholeTreeForFolderMasks = true;
    p.OnlySelected = true;
    p.Selection.reset(new tSyncSelection);
    p.Selection->UseFileMaskList = std::make_unique<TWideStringList>();
    p.Selection->UseFileMaskList->Add(QStringLiteral("*.txt"));
    p.Selection->UseFileMaskList->Add(QStringLiteral("my file.doc"));
    ASSERT_TRUE(p.SendRemoteListingRequest(true));
    EXPECT_EQ(QFileInfo(p.RightRemoteListingRequestFile).absolutePath(), tree.Path("other"));
    const QByteArray text = ReadTestFile(p.RightRemoteListingRequestFile);
    // The full text pins the order and form of the lines. File masks are joined with commas and
    // quoted if they hold a space, folder masks are joined with semicolons in place of line
    // breaks, and the end line comes last so the service can tell a complete request.
    EXPECT_EQ(text, "SPLITAFTER:2147483647\r\nBASEPATH:D:\\Data\\Server\r\nZIPOK\r\nINCLUDE:*.txt,\"my file.doc\"\r\n"
                    "ONLYSELECTED\r\nFOLDERMASKS:*keep*;x*\r\nSCANWHOLETREEFORFOLDERMASKS\r\n"
                    "Qarn.listingrequest.$$$.end\r\n");

    // A value that would break the request into lines is never sent.
    p.Selection->UseFileMaskList->Add(QStringLiteral("evil\nQarn.listingrequest.$$$.end"));
    EXPECT_FALSE(p.SendRemoteListingRequest(true));
    EXPECT_TRUE(p.RightRemoteListingRequestFile.isEmpty());
    EXPECT_EQ(QDir(tree.Path("other")).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(closeRunLog().contains(": Could not create "));
}

// ---- Waiting for the listing and making the walker

class RemoteListingWait : public RemoteListing {
protected:
    void SetUp() override {
        RemoteListing::SetUp();
        // This file is on disk but not in the listing, and "listed.txt" is in the listing but not
        // on disk. The names that come back therefore show which source was read.
        tree.File("exchange/real-right.txt");
        service = TListingService(exchange);
        service.Listing = kHeader + "\"DIR\":\r\n" + fileLines("listed.txt", 42) + ":::END\r\n";
        // The program's own wait drives the service: each pause polls it. The lambda reaches the
        // member through this, so a test that assigns a new service has it polled without setting
        // the callback again.
        clock.OnPause = [this] { service.Poll(clock.Now); };
    }
    // Sends the request and waits for the listing: whether a listing walker was made.
    bool requestAndWait() {
        if (!p.SendRemoteListingRequest(true)) return false;
        // Polling once before the wait notes the request at the time it was sent, so the answer
        // delay counts from there. With no delay the listing is ready before the wait begins.
        service.Poll(clock.Now);
        // The request name and part number are passed as the profile's own members because the
        // call changes them: the name is emptied once the request is gone, and the number moves on
        // when a part is fetched.
        p.MakeRemoteListingTraverser(p.RightTraverser, true, p.RightRemoteListingRequestFile,
                                     p.RightCurrentRemoteListingFilename, p.RightRemoteListingPartNumber);
        return dynamic_cast<tZQRemoteListingTraverse*>(p.RightTraverser.get()) != nullptr;
    }

    // Made without a folder, since the exchange path is known only in SetUp, which replaces this
    // object.
    TListingService service{QString()};
};

TEST_F(RemoteListingWait, AListingThatComesWhileItsWorkFileGrowsIsCopiedAndRead) {
    // The second value lies beyond the 40 minutes after which a silent service is given up. It
    // still succeeds because growth of the ".tmp" file starts that time anew.
    for (const uint64_t minutes : {uint64_t(3), uint64_t(45)}) {
        service = TListingService(exchange);
        service.Listing = kHeader + "\"DIR\":\r\n" + fileLines("listed.txt", 42) + ":::END\r\n";
        service.AnswerAfterMs = minutes * 60 * 1000;
        service.Grows = true;
        p.RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        clock.Now = 0;
        ASSERT_TRUE(requestAndWait()) << minutes;
        EXPECT_GE(clock.Now, minutes * 60 * 1000);
        // The ten seconds of leeway bound how long a finished listing may lie unnoticed between
        // two looks.
        EXPECT_LT(clock.Now, minutes * 60 * 1000 + 10000);
        const TFolderListing l = listFolder(*p.RightTraverser, exchange + "/*");
        EXPECT_EQ(l.Names(), QStringList({"listed.txt"}));
        EXPECT_EQ(l.Items[0].Size, 42);
        // The listing and the request are consumed; nothing else is left in the exchange folder.
        EXPECT_EQ(QDir(exchange).entryList(QDir::Files), QStringList({"real-right.txt"}));
        EXPECT_TRUE(p.RightRemoteListingRequestFile.isEmpty());
        const QByteArray log = closeRunLog();
        EXPECT_TRUE(log.contains(" Remote listing file copied successfully: " + exchange.toUtf8() + "/" +
                                 service.ListingName.toUtf8()))
            << log.constData();
        EXPECT_TRUE(log.contains("Waiting for remote listing " + exchange.toUtf8() + "/" + service.ListingName.toUtf8() +
                                 ", size now: "));
        openRunLog();
        // The local copy goes with the walker.
        const QString local = static_cast<tZQRemoteListingTraverse*>(p.RightTraverser.get())->thelistingfilename;
        EXPECT_TRUE(QFileInfo::exists(local));
        tSyncProfilePrep::RevertFromRemoteListing(p.RightTraverser);
        EXPECT_NE(dynamic_cast<tZQWindowsFolderTraverse*>(p.RightTraverser.get()), nullptr);
        EXPECT_FALSE(QFileInfo::exists(local));
    }
}

TEST_F(RemoteListingWait, NothingForFortyMinutesEndsTheWaitAndTheSideIsListedDirectlyUnlessAvoided) {
    for (const bool avoid : {false, true}) {
        service = TListingService(exchange);
        service.Never = true;
        clock.Now = 0;
        p.RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        // Kept for comparing: after a failed wait the side must still hold this same walker
        // object, not a new one.
        tZQFolderTraverse* own = p.RightTraverser.get();
        // The setting 64 turns the fallback to direct reading into an exception, for users who
        // want no direct listing of that side.
        AppState().GlobalSettings = avoid ? 64 : 0;
        if (avoid) {
            try {
                requestAndWait();
                FAIL() << "no exception";
            } catch (const EPrepException& e) {
                EXPECT_EQ(e.Message(), "Remote listing not received");
            }
        } else {
            EXPECT_FALSE(requestAndWait());
        }
        EXPECT_EQ(p.RightTraverser.get(), own);
        EXPECT_GE(clock.Now, 40u * 60 * 1000);
        EXPECT_LT(clock.Now, 40u * 60 * 1000 + 10000);
        // The request has been withdrawn too, so a service that wakes up late finds nothing to
        // answer.
        EXPECT_EQ(QDir(exchange).entryList(QDir::Files), QStringList({"real-right.txt"}));
        const QByteArray log = closeRunLog();
        EXPECT_TRUE(log.contains(" Gave up waiting for remote listing"));
        EXPECT_TRUE(log.contains(" Remote listing not received: " + exchange.toUtf8() + "/Qarn.listing.$$$."));
        openRunLog();
        if (!avoid) {
            EXPECT_EQ(listFolder(*p.RightTraverser, exchange + "/*").Names(), QStringList({"real-right.txt"}));
        }
    }
}

TEST_F(RemoteListingWait, ALaterProfilePartFetchesTheNextPartByItsNumber) {
    service = TListingService(exchange);
    service.Parts = {kHeader + "\"DIR\":\r\n" + fileLines("third.txt") + ":::END\r\n"};
    service.FirstPart = 3;
    ASSERT_TRUE(p.SendRemoteListingRequest(true));
    // With no delay the service answers at once, writing the listing itself and part ".003".
    service.Poll(0);
    // The first two parts were used by earlier parts of the profile run.
    QFile::remove(exchange + "/" + service.ListingName);
    // The number is that of the last part used, so with 2 the next one to fetch is 3. A start
    // position that is not empty marks a later part of the profile, for which the send returns
    // true and leaves the names as they are.
    p.RightRemoteListingPartNumber = 2;
    p.StartThisPartAfter = QStringLiteral("/somewhere");
    // A later part sends no new request.
    const QString name = p.RightCurrentRemoteListingFilename;
    ASSERT_TRUE(p.SendRemoteListingRequest(true));
    EXPECT_EQ(p.RightCurrentRemoteListingFilename, name);
    p.MakeRemoteListingTraverser(p.RightTraverser, true, p.RightRemoteListingRequestFile,
                                 p.RightCurrentRemoteListingFilename, p.RightRemoteListingPartNumber);
    EXPECT_EQ(p.RightRemoteListingPartNumber, 3);
    ASSERT_NE(dynamic_cast<tZQRemoteListingTraverse*>(p.RightTraverser.get()), nullptr);
    EXPECT_EQ(listFolder(*p.RightTraverser, exchange + "/*").Names(), QStringList({"third.txt"}));
    EXPECT_TRUE(closeRunLog().contains("copied successfully: " + exchange.toUtf8() + "/" + name.toUtf8() + ".003"));
}

TEST_F(RemoteListingWait, AZippedListingIsExtractedAndRead) {
    service = TListingService(exchange);
    service.Listing = kHeader + "\"DIR\":\r\n" + fileLines("zipped.txt") + ":::END\r\n";
    service.Zipped = true;
    ASSERT_TRUE(requestAndWait());
    EXPECT_EQ(listFolder(*p.RightTraverser, exchange + "/*").Names(), QStringList({"zipped.txt"}));
    const QString local = static_cast<tZQRemoteListingTraverse*>(p.RightTraverser.get())->thelistingfilename;
    // The extracted text has the archive's name with one more "$", so chopping one character gives
    // the path of the archive.
    EXPECT_TRUE(local.endsWith("$$$$"));
    // The archive itself is gone already.
    EXPECT_FALSE(QFileInfo::exists(local.chopped(1)));
}

TEST_F(RemoteListingWait, ARemoteSideExchangesThroughItsWalker) {
    auto fake = std::make_unique<TRemoteWalkerDouble>(&p);
    // A borrowed pointer. The walker passes to the profile, then into the listing walker and back
    // at the end, and lives throughout the test.
    TRemoteWalkerDouble* remote = fake.get();
    remote->AddFolder("/base");
    p.RightTraverser = std::move(fake);
    p.RightIsFTP = true;
    p.ThisRightPath = QStringLiteral("ftp://host/base");
    p.UseDifferentRemoteServicePaths = true;  // still no base path line for a remote side
    QString listingKey;
    // Replaces the fixture's service, which works on a local folder. For a key such as
    // "/base/Qarn.listingrequest.$$$.77.$$$" it cuts the prefix and the last four characters,
    // leaving "77". The check on listingKey makes it answer once, so the listing is not put back
    // after it was deleted.
    clock.OnPause = [&] {
        for (const QString& key : remote->Files())
            if (key.startsWith("/base/Qarn.listingrequest.$$$.") && listingKey.isEmpty()) {
                const QString id = key.mid(QStringLiteral("/base/Qarn.listingrequest.$$$.").size()).chopped(4);
                listingKey = "/base/Qarn.listing.$$$." + id + ".$$$";
                remote->AddFile(listingKey, kHeader + "\"DIR\":\r\n" + fileLines("remote.txt") + ":::END\r\n");
            }
    };
    ASSERT_TRUE(p.SendRemoteListingRequest(true));
    const QString request = p.RightRemoteListingRequestFile;
    EXPECT_TRUE(request.startsWith("ftp://host/base/Qarn.listingrequest.$$$.")) << request.toStdString();
    // Read before the wait, because a successful wait deletes the request.
    const QByteArray text = remote->Content(request);
    EXPECT_TRUE(text.startsWith("SPLITAFTER:2147483647\r\nZIPOK\r\n")) << text.constData();
    p.MakeRemoteListingTraverser(p.RightTraverser, true, p.RightRemoteListingRequestFile,
                                 p.RightCurrentRemoteListingFilename, p.RightRemoteListingPartNumber);
    ASSERT_NE(dynamic_cast<tZQRemoteListingTraverse*>(p.RightTraverser.get()), nullptr);
    // The remote walker must still be found inside the listing walker, since transfers and
    // deletions on that side go on needing it.
    EXPECT_EQ(FindRemoteWalker(p.RightTraverser.get()), remote);
    EXPECT_EQ(listFolder(*p.RightTraverser, "ftp://host/base/*").Names(), QStringList({"remote.txt"}));
    // Downloaded, then both files deleted through the walker.
    EXPECT_TRUE(remote->Transfers.filter("get ").value(0).startsWith("get " + listingKey + " -> "));
    // Each deleted from within its folder.
    EXPECT_TRUE(remote->Calls().contains("delete " + listingKey.mid(QStringLiteral("/base/").size())))
        << remote->Calls().join(u',').toStdString();
    EXPECT_TRUE(remote->Calls().contains("delete " + TRemoteWalkerDouble::Key(request).mid(QStringLiteral("/base/").size())));
    EXPECT_TRUE(remote->Files().isEmpty());
    tSyncProfilePrep::RevertFromRemoteListing(p.RightTraverser);
    EXPECT_EQ(p.RightTraverser.get(), remote);
}

// A remote walker that notes, at each download, whether its byte reports show as a listing
// download and whether the thread's run log takes back-end exceptions.
class TListingDownloadWalker : public TRemoteWalkerDouble {
public:
    using TRemoteWalkerDouble::TRemoteWalkerDouble;
    QList<bool> ListingProgressAtGet, ExceptionsLoggedAtGet;
    using TRemoteWalkerDouble::ZQGet;
    void ZQGet(const QString& ASourceFile, const QString& ADestFile, int64_t CheckSize, bool AVerifyAfterCopy,
               bool ARetryIfVerifyFails, TFileCopyClass* C, bool ACanOverwrite, bool AResume, bool AutoResume,
               int64_t KnownIncompleteFileSize, const TFileTime* TargetTimeStamp,
               const TFileTime* TargetCreationTimeStamp) override {
        // Both switches are noted before the base class does the transfer, as they are set only
        // around it and are back to normal by the time the test could look.
        ListingProgressAtGet << ShowListingProgress;
        ExceptionsLoggedAtGet << walkerlog::LogBackendExceptions;
        TRemoteWalkerDouble::ZQGet(ASourceFile, ADestFile, CheckSize, AVerifyAfterCopy, ARetryIfVerifyFails, C,
                                   ACanOverwrite, AResume, AutoResume, KnownIncompleteFileSize, TargetTimeStamp,
                                   TargetCreationTimeStamp);
    }
};

TEST_F(RemoteListingWait, TheListingDownloadShowsAsListingProgressWithBackendExceptionsKeptOutOfTheRunLog) {
    auto fake = std::make_unique<TListingDownloadWalker>(&p);
    TListingDownloadWalker* remote = fake.get();
    remote->AddFolder("/base");
    p.RightTraverser = std::move(fake);
    p.RightIsFTP = true;
    p.ThisRightPath = QStringLiteral("ftp://host/base");
    QList<bool> loggedWhileWaiting;
    clock.OnPause = [&] {
        // Noted at each pause as well, because looking for a listing that has not come yet can
        // raise back-end exceptions too, and these would fill the run log during a long wait.
        loggedWhileWaiting << walkerlog::LogBackendExceptions;
        for (const QString& key : remote->Files())
            if (key.startsWith("/base/Qarn.listingrequest.$$$.")) {
                const QString id = key.mid(QStringLiteral("/base/Qarn.listingrequest.$$$.").size()).chopped(4);
                const QString listingKey = "/base/Qarn.listing.$$$." + id + ".$$$";
                // The request is still there at later pauses, so without this check the listing
                // could be added again.
                if (!remote->Files().contains(listingKey))
                    remote->AddFile(listingKey, kHeader + "\"DIR\":\r\n" + fileLines("remote.txt") + ":::END\r\n");
            }
    };
    ASSERT_TRUE(p.SendRemoteListingRequest(true));
    p.MakeRemoteListingTraverser(p.RightTraverser, true, p.RightRemoteListingRequestFile,
                                 p.RightCurrentRemoteListingFilename, p.RightRemoteListingPartNumber);
    ASSERT_NE(dynamic_cast<tZQRemoteListingTraverse*>(p.RightTraverser.get()), nullptr);

    // One entry, so there was exactly one download, and it ran as a listing download.
    EXPECT_EQ(remote->ListingProgressAtGet, QList<bool>({true}));
    EXPECT_EQ(remote->ExceptionsLoggedAtGet, QList<bool>({false}));
    // Without at least one pause the next check would pass with nothing looked at.
    ASSERT_FALSE(loggedWhileWaiting.isEmpty());
    EXPECT_FALSE(loggedWhileWaiting.contains(true));
    // Both switches are back once the listing is had.
    EXPECT_FALSE(remote->ShowListingProgress);
    EXPECT_TRUE(walkerlog::LogBackendExceptions);
    tSyncProfilePrep::RevertFromRemoteListing(p.RightTraverser);
}

// ---- In the preparation sequence

class RemoteListingSequence : public RemoteListingWait {
protected:
    void SetUp() override {
        RemoteListingWait::SetUp();
        ini = UseTestSettings(tree.Dir);
        p.Name = "Listed";
        p.StoredLeftPath = tree.Folder("L");
        p.StoredRightPath = tree.Folder("R");
        p.LeftToRight = true;
        p.Subfolders = true;
        p.RunningUnattended = true;
        // The sequence has to make the right side's walker itself, so the one from the base
        // fixture is taken away.
        p.RightTraverser.reset();
        // The exchange folder is now the right side's stored path, so the service has to watch
        // "R". Here nothing polls before the wait: the request is first seen at a pause, and the
        // listing follows two seconds of fake time later.
        service = TListingService(tree.Path("R"));
        service.Listing = kHeader + "\"DIR\":\r\n" + fileLines("listed-only.txt") + ":::END\r\n";
        service.AnswerAfterMs = 2000;
    }
    void TearDown() override {
        // The base TearDown closes the log and resets the state while the test settings are still
        // in place.
        RemoteListingWait::TearDown();
        DropTestSettings();
    }
    std::shared_ptr<TZQMemIniFile> ini;
    TFakeQuestionHost host;
};

TEST_F(RemoteListingSequence, AFullListingReadsTheSideFromItsListingAndRestoresItsWalker) {
    // Three files, three origins: "a.txt" on the left disk, "on-disk-only.txt" on the right disk
    // and "listed-only.txt" in the listing alone. Only the first and the last may reach the file
    // list.
    tree.File("L/a.txt", "left");
    tree.File("R/on-disk-only.txt", "not in the listing");
    ASSERT_TRUE(p.BuildFileList(true, false, false, 0, true, true));
    QStringList paths;
    for (const TFileListEntry* e : *p.FileList) paths << e->GetRelativeFolder() + "/" + e->GetName();
    // Sorted because the order of the list is not what is tested.
    paths.sort();
    EXPECT_EQ(paths, QStringList({"/a.txt", "/listed-only.txt"}));
    // After the build the side must hold an ordinary walker again, as the listing describes one
    // moment and its local copy goes with the walker.
    EXPECT_EQ(dynamic_cast<tZQRemoteListingTraverse*>(p.RightTraverser.get()), nullptr);
    EXPECT_NE(p.RightTraverser, nullptr);
    EXPECT_EQ(QDir(tree.Path("R")).entryList(QDir::Files), QStringList({"on-disk-only.txt"}));
}

}  // namespace
