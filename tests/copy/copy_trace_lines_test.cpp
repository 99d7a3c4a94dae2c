// The copier's trace lines reach the run log only with both timing options on and a log open.
#include "copy/copy_log_lines.h"

#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "profile/logging_options.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace copy_trace_lines_test {
namespace {

// Points the thread's run log at a new file, sends one trace line under the given options and
// returns everything the file then holds. The setting and the log pointer are put back before the
// return, so a case leaves nothing behind for the next one.
QByteArray traceLogAfter(uint32_t Options, bool LogOpen) {
    QTemporaryDir dir;
    if (!dir.isValid()) return "no folder";
    const QString name = dir.filePath("run.log");
    TTextFile log;
    log.Assign(name);
    log.Rewrite();
    // The closed log still goes into ThreadRunLogFile, so this case meets a log object that is not
    // open rather than a null pointer.
    if (!LogOpen) log.Close();
    const uint32_t before = LoggingOptions.load();
    LoggingOptions = Options;
    ThreadRunLogFile = &log;
    CopyTraceLine(QStringLiteral(": traced"));
    ThreadRunLogFile = nullptr;
    LoggingOptions = before;
    if (log.IsOpen()) log.Close();
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) return "unreadable";
    return f.readAll();
}

TEST(CopyTraceLines, WrittenOnlyWithBothTimingOptionsAndAnOpenLog) {
    // Either timing option alone must write nothing. The 0x1 case shows that a further option bit
    // does not hold the line back, and the last case has both options but a closed log.
    const struct {
        uint32_t options;
        bool open;
        bool written;
    } cases[] = {
        {0, true, false},
        {logWithTimingInfo, true, false},
        {logDetailedTiming, true, false},
        {logWithTimingInfo | logDetailedTiming, true, true},
        {logWithTimingInfo | logDetailedTiming | 0x1, true, true},
        {logWithTimingInfo | logDetailedTiming, false, false},
    };
    for (const auto& c : cases) {
        const QByteArray text = traceLogAfter(c.options, c.open);
        EXPECT_EQ(text.contains(": traced"), c.written) << c.options << " " << c.open << " " << text.data();
    }
}

}  // namespace
}  // namespace copy_trace_lines_test
