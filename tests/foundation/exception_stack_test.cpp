/*
 * Checks how a raised exception is tied to the call stack it came from, and how that stack is
 * shown in report lines, the system error box, the report window and a log file.
 * RaiseFromDeepInside throws from a frame of its own, and the handlers that catch it ask for the
 * stack while the exception is still alive. The log tests point the state folder at a temporary
 * directory and read the file back with LinesOf. WholeBlockEnd then walks it block by block, so
 * output of two threads that got mixed shows as a malformed block.
 */
#include "foundation/exception_stack.h"

#include "foundation/exceptions.h"
#include "foundation/question_host.h"
#include "foundation/text_file.h"
#include "test_helpers.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Declared outside the anonymous namespace, so its type name carries no namespace prefix.
class ESocketError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

namespace raising {

// Must stay out of line: inlined into its caller it would have no frame, and the tests that search
// the stack for its name would fail.
[[gnu::noinline]] void RaiseFromDeepInside(const QString& Text) {
    throw ESeriousError(Text);
}

}  // namespace raising

namespace {

// Splitting "a\r\nb\r\n" gives "a", "b" and an empty rest, which is dropped. Just one empty entry
// goes, so a blank line that closes a report block survives for WholeBlockEnd. A file that cannot
// be opened gives an empty list.
QStringList LinesOf(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Reads the stack inside the handler, because the exception object ends with it. The box text is
// made only when At is given. Kept out of line because its own name is expected in the stack.
[[gnu::noinline]] QStringList CatchAndReport(QString* At) {
    try {
        raising::RaiseFromDeepInside(QStringLiteral("deep"));
    } catch (const std::exception& e) {
        if (At) *At = ExceptionBoxText(e);
        return RaisingStackLines(e);
    }
    return {};
}

TEST(ExceptionStack, TheReportListsTheStackOfTheRoutineThatRaised) {
    const QStringList lines = CatchAndReport(nullptr);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines[0].contains(QStringLiteral("RaiseFromDeepInside"))) << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\([0-9A-F]{8}\\) ")).match(lines[0]).hasMatch());
    // The caller's position in the stack is left open, so the whole text is searched instead of
    // one line.
    EXPECT_TRUE(lines.join(u'\n').contains(QStringLiteral("CatchAndReport")));
}

TEST(ExceptionStack, AnExceptionThatWasNeverRaisedHasNoRecord) {
    // Constructed but not thrown: building the object alone must leave no record behind.
    const ESeriousError built(QStringLiteral("built"));
    EXPECT_TRUE(RaisingStackLines(built).isEmpty());
    EXPECT_EQ(RaisingAddress(built), nullptr);
    // A record of another thread is not this thread's.
    QStringList other;
    // The worker catches its own exception, since one that escapes a thread function ends the
    // process. The join comes before other is read, so there is no race on it.
    std::thread([&] {
        try {
            raising::RaiseFromDeepInside(QStringLiteral("elsewhere"));
        } catch (const std::exception& e) {
            other = RaisingStackLines(e);
        }
    }).join();
    EXPECT_FALSE(other.isEmpty());
}

TEST(ExceptionStack, AddressesAreOffsetsIntoTheirModule) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&CatchAndReport), &info), 0);
    // dli_fbase is the address the module was loaded at, so base + 0x234 must come back as 0x234
    // wherever the loader put it.
    const char* base = static_cast<const char*>(info.dli_fbase);
    EXPECT_EQ(ModuleOffset(base + 0x234), 0x234u);
    EXPECT_TRUE(StackLine(base + 0x234).startsWith(QStringLiteral("(00000234)")));
    EXPECT_EQ(ModuleOffset(nullptr), 0u);
}

TEST(ExceptionStack, TheSystemErrorBoxNamesClassModuleAndAddsAPoint) {
    QString box;
    CatchAndReport(&box);
    // The pattern is anchored at both ends, so extra text fails too. The raised message is "deep"
    // and the point after it is added by the box. The module name ties this test to an executable
    // called foundation_tests.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Exception ESeriousError in module foundation_tests at [0-9A-F]{8}\\.\r\n\r\n"
                                                  "deep\\.\r\n\r\nPlease click OK to see more information\\.$"))
                    .match(box)
                    .hasMatch())
        << box.toStdString();
    // A message that already ends in a point does not get a second one.
    EXPECT_TRUE(ExceptionBoxText(ESeriousError(QStringLiteral("Done."))).contains(QStringLiteral("\r\n\r\nDone.\r\n\r\n")));
    // An empty message gets no point: the heading's point is followed by two line ends, nothing,
    // two more line ends and the closing sentence.
    EXPECT_TRUE(ExceptionBoxText(ESeriousError(QString())).contains(QStringLiteral(".\r\n\r\n\r\n\r\nPlease")));
}

TEST(ExceptionStack, WhatTheEventLoopShowsByMessageAlone) {
    struct Case {
        // Held by pointer to the base so that each element keeps its dynamic type; storing
        // std::exception by value would slice it off.
        std::unique_ptr<std::exception> E;
        bool ByMessage;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<SoftException>(QStringLiteral("a")), true});
    cases.push_back({std::make_unique<ESocketError>(QStringLiteral("b")), true});
    cases.push_back({std::make_unique<EFOpenError>(QStringLiteral("c")), true});
    cases.push_back({std::make_unique<ESeriousError>(QStringLiteral("d")), false});
    cases.push_back({std::make_unique<EListError>(QStringLiteral("e")), false});
    for (const Case& c : cases) EXPECT_EQ(ReportedByMessageAtEventLoop(*c.E), c.ByMessage) << c.E->what();
}

TEST(ExceptionStack, ReportTextAndWindowLinesHaveTheirOwnForms) {
    try {
        raising::RaiseFromDeepInside(QStringLiteral("broken"));
    } catch (const std::exception& e) {
        const QStringList text = GetExceptionReportText(e, QStringLiteral("extra line")).split(QStringLiteral("\r\n"));
        // Stops the test before the fixed indexes below could run past the end of a short report.
        ASSERT_GE(text.size(), 10);
        EXPECT_TRUE(text[0].startsWith(QStringLiteral("Application Error At ")));
        EXPECT_EQ(text[1], QStringLiteral("Exception ESeriousError: broken"));
        EXPECT_TRUE(text[2].startsWith(QStringLiteral("Executable: ")));
        EXPECT_TRUE(text[3].startsWith(QStringLiteral("Size: ")));
        // The caller's text follows the four heading lines as it is, without the "Where: " label
        // that the log file puts before it.
        EXPECT_EQ(text[4], QStringLiteral("extra line"));
        EXPECT_FALSE(text.join(u'\n').contains(QStringLiteral("Where: ")));
        const int stack = int(text.indexOf(QStringLiteral("Stack Trace")));
        ASSERT_GT(stack, 4);
        // The title is followed by a dashed line, so the first frame stands two lines below it.
        EXPECT_TRUE(text[stack + 2].contains(QStringLiteral("RaiseFromDeepInside")));
        EXPECT_EQ(text[text.size() - 2], QStringLiteral("-----------"));
        // The text ends with a line end, which leaves an empty last entry after the split; the
        // closing dashes are therefore second to last.
        EXPECT_EQ(text.last(), QString());

        SetExceptionReportHeading(QStringLiteral("Quorvanta, build 7, English"));
        const QStringList window = ExceptionReportWindowLines(e, QStringLiteral("FileCopy-2"));
        // The heading outlives the call that uses it, so it is cleared before the first assertion
        // that could leave the test early.
        SetExceptionReportHeading(QString());
        ASSERT_GE(window.size(), 10);
        EXPECT_EQ(window[0], QStringLiteral("Quorvanta, build 7, English"));
        EXPECT_TRUE(window[1].startsWith(QStringLiteral("Application Error At ")));
        // The heading moves everything down by one, so the caller's text stands at index 5 here
        // and at 4 in the report text.
        EXPECT_EQ(window[5], QStringLiteral("FileCopy-2"));
        const int wstack = int(window.indexOf(QStringLiteral("Stack Trace")));
        EXPECT_TRUE(window[wstack + 2].contains(QStringLiteral("RaiseFromDeepInside")));
        EXPECT_EQ(window.last(), QString());
        EXPECT_NE(window[window.size() - 2], QStringLiteral("-----------"));
    }
    // A SoftException is reported by its message alone; heading, stack and the extra text are all
    // left out.
    EXPECT_EQ(GetExceptionReportText(SoftException(QStringLiteral("soft")), QStringLiteral("x")), QStringLiteral("soft"));
}

class SharedExceptionsLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The fixture makes no quorvanta folder, so the first report has to create it along with
        // the file.
        log_ = dir_.filePath(QStringLiteral("quorvanta/QarnExceptions.log"));
    }
    // Must be declared before state_, whose initializer reads dir_.path(); members are initialized
    // in the order of declaration.
    QTemporaryDir dir_;
    EnvVarScope state_{"XDG_STATE_HOME", QFile::encodeName(dir_.path())};
    QString log_;
};

TEST_F(SharedExceptionsLog, TheBlockNamesTheRaisingRoutineFirst) {
    try {
        raising::RaiseFromDeepInside(QStringLiteral("one"));
    } catch (const std::exception& e) {
        WriteExceptionReport(e, QStringLiteral("Here"), nullptr);
    }
    const QStringList lines = LinesOf(log_);
    const int stack = int(lines.indexOf(QStringLiteral("Stack Trace")));
    // indexOf gives -1 when the title is missing, which would make the index below point at the
    // wrong line.
    ASSERT_GT(stack, 0);
    EXPECT_EQ(lines[2], QStringLiteral("Where: Here"));
    EXPECT_TRUE(lines[stack + 2].contains(QStringLiteral("RaiseFromDeepInside"))) << lines[stack + 2].toStdString();
}

// Checks one report block from lines[at] on and returns the index behind it, or -1.
int WholeBlockEnd(const QStringList& lines, int at, QString* Marker) {
    // Reading past the end yields "<end>", which matches none of the expected lines, so a block
    // cut short gives -1 instead of an invalid access, and both loops below stop.
    auto line = [&](int i) { return i < lines.size() ? lines[i] : QStringLiteral("<end>"); };
    if (!line(at).startsWith(QStringLiteral("Application Error At "))) return -1;
    const QString exception = line(at + 1);
    // This prefix is 25 characters long, so mid(25) leaves exactly the marker.
    if (!exception.startsWith(QStringLiteral("Exception ESeriousError: "))) return -1;
    *Marker = exception.mid(25);
    // The writer passes the marker both as message and as place, so two different values mean that
    // lines of two reports were mixed.
    if (line(at + 2) != QStringLiteral("Where: ") + *Marker) return -1;
    if (!line(at + 3).startsWith(QStringLiteral("Executable: ")) || !line(at + 4).startsWith(QStringLiteral("Size: ")))
        return -1;
    int i = at + 5;
    while (line(i).startsWith(QStringLiteral("Parameter: "))) ++i;
    if (line(i) != QString() || line(i + 1) != QStringLiteral("Stack Trace") || line(i + 2) != QStringLiteral("-----------"))
        return -1;
    i += 3;
    if (!line(i).contains(QStringLiteral("RaiseFromDeepInside"))) return -1;
    while (line(i).startsWith(u'(')) ++i;
    if (line(i) != QStringLiteral("-----------") || line(i + 1) != QString()) return -1;
    return i + 2;
}

TEST_F(SharedExceptionsLog, ReportsOfManyThreadsAtOnceStayWholeBlocks) {
    constexpr int Threads = 8, Reports = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([t] {
            // t is captured by value because the loop goes on changing it while the workers run.
            for (int n = 0; n < Reports; ++n) {
                // Unique for each report, for example "T3-17" for the eighteenth report of the
                // fourth thread.
                const QString marker = QStringLiteral("T%1-%2").arg(t).arg(n);
                try {
                    raising::RaiseFromDeepInside(marker);
                } catch (const std::exception& e) {
                    WriteExceptionReport(e, marker, nullptr);
                }
            }
        });
    for (std::thread& w : workers) w.join();

    const QStringList lines = LinesOf(log_);
    QSet<QString> markers;
    int at = 0, blocks = 0;
    while (at < lines.size()) {
        QString marker;
        const int next = WholeBlockEnd(lines, at, &marker);
        // Also guarantees progress: -1 fails here, and any accepted block moves at forward, so the
        // loop ends.
        ASSERT_GT(next, at) << "broken block at line " << at << ": " << lines[at].toStdString();
        markers.insert(marker);
        at = next;
        ++blocks;
    }
    EXPECT_EQ(blocks, Threads * Reports);
    // 8 threads with 50 reports make 400 blocks; 400 different markers show that none was lost or
    // written twice.
    EXPECT_EQ(markers.size(), Threads * Reports);
}

}  // namespace
