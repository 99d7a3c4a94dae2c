/*
 * Exercises a buffered text file that is bound to a name, opened for writing, appending or
 * reading, and closed. Failures are not thrown: they stay pending in a shared error value until
 * IOResult reads and clears it, so the tests check that value after the calls. What reached the
 * disk is read back through a separate QFile, which shows the difference between buffered and
 * written bytes.
 */
#include "foundation/text_file.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Clears an error that an earlier test may have left pending, as it would otherwise show
        // up in the first check here.
        IOResult();
    }
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    static QByteArray read(const QString& file) {
        QFile f(file);
        // The marker keeps a file that cannot be opened apart from an empty one, which matters
        // where a test expects an empty file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir_;
};

TEST_F(TextFileTest, Writeln_EndsLinesWithCrLfAndCloseWritesTheBuffer) {
    TTextFile f;
    f.Assign(path("a.txt"));
    f.Rewrite();
    f.Write("abc");
    f.Writeln(QByteArrayView("def"));
    f.Writeln();
    EXPECT_EQ(read(path("a.txt")), QByteArray());  // still in the buffer
    f.Close();
    EXPECT_EQ(IOResult(), 0);
    EXPECT_EQ(read(path("a.txt")), QByteArray("abcdef\r\n\r\n"));
}

TEST_F(TextFileTest, Flush_HandsBufferedBytesToTheFile) {
    TTextFile f;
    f.Assign(path("a.txt"));
    f.Rewrite();
    f.Writeln(QByteArrayView("one"));
    f.Flush();
    EXPECT_EQ(read(path("a.txt")), QByteArray("one\r\n"));
    f.Close();
}

TEST_F(TextFileTest, MoreThanOneBufferReachesTheFileInOrder) {
    QByteArray text;
    // The length is no multiple of 26, so each block ends with 'j' and the next starts with 'a';
    // lost or swapped blocks and bytes show up in the comparison.
    for (int i = 0; i < 3000; ++i) text += char('a' + i % 26);
    TTextFile f;
    f.Assign(path("big.txt"));
    f.Rewrite();
    for (int i = 0; i < 5; ++i) f.Write(QByteArrayView(text));
    f.Close();
    EXPECT_EQ(read(path("big.txt")), text.repeated(5));
}

TEST_F(TextFileTest, Rewrite_TruncatesAndAppend_Extends) {
    QFile seed(path("a.txt"));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write("old content");
    seed.close();

    TTextFile f;
    f.Assign(path("a.txt"));
    f.Rewrite();
    f.Writeln(QByteArrayView("new"));
    f.Close();
    // Close keeps the name, so the file can be opened again without another Assign.
    f.Append();
    f.Writeln(QByteArrayView("more"));
    f.Close();
    EXPECT_EQ(IOResult(), 0);
    EXPECT_EQ(read(path("a.txt")), QByteArray("new\r\nmore\r\n"));
}

TEST_F(TextFileTest, UnicodeTextFollowsTheFileCodePage) {
    struct Case {
        unsigned codePage;
        QByteArray expected;
    };
    // The text is U+00E9 followed by the euro sign. The OEM page has no euro sign, so a '?' takes
    // its place.
    const Case cases[] = {
        {TTextFile::CP_ANSI, QByteArray("\xE9\x80", 2)},
        {TTextFile::CP_UTF8, QByteArray("\xC3\xA9\xE2\x82\xAC")},
        {TTextFile::CP_OEM, QByteArray("\x82?", 2)},
    };
    for (const Case& c : cases) {
        TTextFile f;
        f.Assign(path("cp.txt"));
        // The code page is set after Assign and before the file is opened and written.
        f.CodePage = c.codePage;
        f.Rewrite();
        f.Write(QStringView(u"\u00E9\u20AC"));
        f.Write(QByteArrayView("\xFF", 1));  // 8-bit text is never converted
        f.Close();
        EXPECT_EQ(read(path("cp.txt")), c.expected + '\xFF') << c.codePage;
    }
}

TEST_F(TextFileTest, Readln_SplitsAtLfCrAndCrLf) {
    QFile seed(path("r.txt"));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    // CR LF counts as one line end, so no empty line appears after "a", and the last line is
    // returned although nothing ends it.
    seed.write("a\r\nb\nc\rd");
    seed.close();
    TTextFile f;
    f.Assign(path("r.txt"));
    f.Reset();
    QByteArrayList lines;
    while (!f.Eof()) lines << f.Readln();
    f.Close();
    EXPECT_EQ(IOResult(), 0);
    EXPECT_EQ(lines, QByteArrayList({"a", "b", "c", "d"}));
}

TEST_F(TextFileTest, MisuseAndSystemFailuresLeaveTheirErrorPending) {
    TTextFile f;
    f.Rewrite();
    EXPECT_EQ(IOResult(), ioFileNotAssigned);

    f.Assign(path("a.txt"));
    f.Write("x");
    EXPECT_EQ(IOResult(), ioFileNotOpen);
    f.Close();
    EXPECT_EQ(IOResult(), ioFileNotOpen);

    // The failed Write above created nothing, so Append meets a missing file and the system's code
    // 2 comes through unchanged.
    f.Append();  // the file does not exist
    EXPECT_EQ(IOResult(), 2);
    EXPECT_FALSE(f.IsOpen());

    f.Assign(path("missing/a.txt"));
    f.Rewrite();
    EXPECT_NE(IOResult(), 0);

    f.Assign(path("b.txt"));
    f.Rewrite();
    // Rewrite opens for output only and Reset for input only, so the opposite call is refused each
    // time.
    f.Readln();
    EXPECT_EQ(IOResult(), ioNotOpenForInput);
    f.Close();
    f.Reset();
    f.Writeln(QByteArrayView("x"));
    EXPECT_EQ(IOResult(), ioNotOpenForOutput);
    EXPECT_EQ(IOResult(), 0);  // reading the error cleared it
}

TEST_F(TextFileTest, Destruction_ClosesAnOpenFileAndKeepsThePendingError) {
    {
        TTextFile f;
        f.Assign(path("d.txt"));
        f.Rewrite();
        f.Writeln(QByteArrayView("kept"));
        // Stands for an error pending when the destructor runs: closing must write the buffer
        // without replacing this value.
        InOutRes = 42;
    }
    EXPECT_EQ(IOResult(), 42);
    EXPECT_EQ(read(path("d.txt")), QByteArray("kept\r\n"));
}

TEST_F(TextFileTest, IsDiskFile_OnlyForFilesBoundByName) {
    TTextFile f;
    EXPECT_FALSE(f.IsDiskFile());
    f.Assign(path("a.txt"));
    EXPECT_TRUE(f.IsDiskFile());
}

}  // namespace
