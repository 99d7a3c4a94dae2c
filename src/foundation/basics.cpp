/*
 * Connects the GUI thread to work queued by other threads, and holds small text and byte-set
 * helpers. MarkGuiThread flags its caller and hands hooks to the pipe layer: postPipeEvent queues
 * an event and wakes the event loop, and pumpGuiThread runs what waits. Both drains act only where
 * IsGuiThread is set, so the thread must be marked first.
 */
#include "foundation/basics.h"

#include "foundation/zq_thread.h"
#include "platform/pipe_frame.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

thread_local bool IsGuiThread = false;

namespace {
thread_local int tLastPos = 0;

bool isLeadingBlank(char16_t c) { return c == ' ' || c == 0 || c == '\r' || c == '\n' || c == '\t'; }
bool isTrailingBlank(char16_t c) { return c == ' ' || c == 0; }

}  // namespace

namespace {

// Runs what waits for the GUI thread; a failing queued call is reported, never thrown further.
void pumpGuiThread() {
    if (!IsGuiThread) return;
    try {
        CheckSynchronizeQueue(0);
    } catch (const std::exception& e) {
        qWarning("queued call failed: %s", e.what());
    }
    if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() == QThread::currentThread())
        QCoreApplication::processEvents();
}

std::atomic<bool> gWakePosted{false};

// Pipe events join the queue of the worker threads' calls; a GUI thread asleep in its event loop
// is woken to run them.
void postPipeEvent(void (*Code)(void*), void* Data) {
    TZQThread::Queue(nullptr, TThreadMethod{Code, Data});
    QCoreApplication* app = QCoreApplication::instance();
    // One wake-up serves many events: while it is pending, later ones only join the queue. Without
    // an application object nothing is posted and the event stays queued for another drain.
    if (!app || gWakePosted.exchange(true)) return;
    QMetaObject::invokeMethod(
        app,
        [] {
            // Cleared before draining, so an event posted meanwhile posts a new wake-up; clearing
            // afterwards could leave that event waiting without one.
            gWakePosted = false;
            if (!IsGuiThread) return;
            try {
                CheckSynchronizeQueue(0);
            } catch (const std::exception& e) {
                qWarning("queued call failed: %s", e.what());
            }
        },
        Qt::QueuedConnection);
}

}  // namespace

void MarkGuiThread() {
    IsGuiThread = true;
    TPipeEventQueue queue;
    queue.OnGuiThread = [] { return IsGuiThread; };
    queue.Post = postPipeEvent;
    queue.Recall = [](void (*Code)(void*), void* Data) { TZQThread::RemoveQueuedEvents(nullptr, TThreadMethod{Code, Data}); };
    queue.Pump = pumpGuiThread;
    SetPipeEventQueue(queue);
}

int PosT(const QString& sub, const QString& s) {
    tLastPos = sub.isEmpty() ? 1 : int(s.indexOf(sub)) + 1;
    return tLastPos;
}

int PosTLast() { return tLastPos; }

// The two ends differ: "\t a\r\n " loses the tab and the outer blanks but keeps CR LF after the a.
QString TrimBlanks(const QString& s) {
    qsizetype first = 0, last = s.size();
    while (first < last && isLeadingBlank(s[first].unicode())) ++first;
    while (last > first && isTrailingBlank(s[last - 1].unicode())) --last;
    return s.mid(first, last - first);
}

QByteArray TrimBlanksA(const QByteArray& s) {
    qsizetype first = 0, last = s.size();
    while (first < last && isLeadingBlank(char16_t(uint8_t(s[first])))) ++first;
    while (last > first && isTrailingBlank(char16_t(uint8_t(s[last - 1])))) --last;
    return s.mid(first, last - first);
}

QString RemoveAmpersands(const QString& s) {
    QString r = s;
    r.remove(u'&');
    return r;
}

bool ByteInSet(const TByteSet& set, int64_t value) {
    // Keeps the index within the 32 bytes; value 10, for example, is bit 2 of byte 1.
    if (value < 0 || value > 255) return false;
    return (set[size_t(value / 8)] >> (value % 8)) & 1;
}

TByteSet MakeByteSet(std::initializer_list<int> members) {
    TByteSet set{};
    for (int v : members)
        if (v >= 0 && v <= 255) set[size_t(v / 8)] |= uint8_t(1u << (v % 8));
    return set;
}

QString WordToStrPad(uint16_t value, int width) {
    // The false keeps a number wider than the field whole: 7 in width 3 gets two blanks, 12345
    // stays five digits.
    return QString::number(value).rightJustified(width, u' ', false);
}

void DebugTraceA(const QByteArray&, int) { DebugTraceFlush(); }
void DebugTraceW(const QString&, int) { DebugTraceFlush(); }
void DebugTraceFlush() {}
