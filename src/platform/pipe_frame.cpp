/*
 * Gives both ends of a pipe the same rules for names, connection numbers, message framing and
 * socket paths, and carries events from the pipes' threads to the GUI thread. Outgoing bytes get
 * their length in front from FramePipeMessage; received bytes go through a TPipeFrameReader, which
 * keeps a half-read message between calls. An event enters its line's own list first, then one
 * call of RunQueued is posted to the installed queue. That queue is process-wide and copied out
 * under its lock for each use.
 */
#include "platform/pipe_frame.h"

#include "platform/file_names.h"
#include "platform/named_mutex.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <sys/stat.h>

const char* const ServicePipeFolder = "/run/quorvanta/";

void CheckPipeName(const QString& Name) {
    // The longest name has 63 UTF-16 units. Without separators the name stays a single component
    // when it is appended to a folder.
    if (Name.isEmpty() || Name.size() >= 64 || Name.contains(u'\\') || Name.contains(u'/'))
        throw EPipeException("Invalid pipe name specified!");
}

uint32_t NextPipeConnectionNumber() {
    static std::atomic<uint32_t> last{0};
    uint32_t next;
    uint32_t current = last.load();
    do {
        next = current + 1;
        // After 0xFFFFFFFE comes 1. A failed exchange loads the other thread's number into
        // current, so next is worked out again and two threads never take the same step.
        if (next == 0xFFFFFFFFu || next == 0) next = 1;
    } while (!last.compare_exchange_weak(current, next));
    return next;
}

QByteArray FramePipeMessage(const void* Buffer, int64_t Size) {
    QByteArray frame(qsizetype(Size + 4), Qt::Uninitialized);
    const uint32_t length = uint32_t(Size);
    // Lowest byte first: a length of 300 (0x12C) becomes 2C 01 00 00. Size is not checked here, so
    // the caller must have kept it between 0 and MaxPipeMessage.
    for (int i = 0; i < 4; ++i) frame[i] = char((length >> (8 * i)) & 0xFF);
    if (Size > 0) std::memcpy(frame.data() + 4, Buffer, size_t(Size));
    return frame;
}

// Header and body may be split anywhere. If 05 00 00 00 arrives with two body bytes, the next call
// takes at most three more before it completes the message.
bool TPipeFrameReader::Feed(const char* Data, size_t Size, std::vector<QByteArray>& Messages) {
    if (FBroken) return false;
    size_t pos = 0;
    while (pos < Size) {
        if (!FInBody) {
            while (FHeaderGot < 4 && pos < Size) FHeader[FHeaderGot++] = uint8_t(Data[pos++]);
            if (FHeaderGot < 4) break;
            const uint32_t length = uint32_t(FHeader[0]) | uint32_t(FHeader[1]) << 8 | uint32_t(FHeader[2]) << 16 |
                                    uint32_t(FHeader[3]) << 24;
            FHeaderGot = 0;
            if (int64_t(length) > MaxPipeMessage) {
                FBroken = true;
                FBody = QByteArray();
                return false;
            }
            if (length == 0) {
                Messages.emplace_back();
                continue;
            }
            // The announced length is only a claim: room is made as the bytes come.
            FBody = QByteArray();
            FBody.reserve(qsizetype(std::min<int64_t>(length, GrowthPiece)));
            FBodyLength = length;
            FInBody = true;
        }
        const size_t take = std::min(Size - pos, size_t(FBodyLength - FBody.size()));
        const int64_t wanted = FBody.size() + int64_t(take);
        // For a 200000-byte message read in 64 KiB chunks, the room asked for is 65536, then
        // 131072, then 200000 instead of 262144.
        if (wanted > FBody.capacity()) {
            // Doubling keeps a long message's copies few, and never passes its length.
            FBody.reserve(qsizetype(std::min(FBodyLength, std::max(wanted, int64_t(FBody.capacity()) * 2))));
        }
        FBody.append(Data + pos, qsizetype(take));
        pos += take;
        if (FBody.size() == FBodyLength) {
            Messages.push_back(std::move(FBody));
            FBody = QByteArray();
            FInBody = false;
        }
    }
    return true;
}

QString PipeSocketPath(const QString& Name, bool ForServer) {
    const QString folder = NamedMutexFolder();
    const QString own = folder.isEmpty() ? QString() : folder + Name;
    if (ForServer) return own;
    struct stat info {};
    // The user's own folder wins over the service's. With the name in neither, the own path is
    // returned, which is empty without a runtime folder.
    if (!own.isEmpty() && ::lstat(fsname::Encode(own).constData(), &info) == 0) return own;
    const QString service = QString::fromLatin1(ServicePipeFolder) + Name;
    if (::lstat(fsname::Encode(service).constData(), &info) == 0) return service;
    return own;
}

// ---- Events on the GUI thread

namespace {

std::mutex gQueueLock;
TPipeEventQueue gQueue;

}  // namespace

void SetPipeEventQueue(const TPipeEventQueue& Queue) {
    std::lock_guard lock(gQueueLock);
    gQueue = Queue;
}

TPipeEventQueue PipeEventQueue() {
    std::lock_guard lock(gQueueLock);
    return gQueue;
}

bool PipeOnGuiThread() {
    const TPipeEventQueue& queue = PipeEventQueue();
    return !queue.OnGuiThread || queue.OnGuiThread();
}

void ProcessPipeEvents() {
    const TPipeEventQueue& queue = PipeEventQueue();
    if (queue.Pump && queue.OnGuiThread && queue.OnGuiThread()) queue.Pump();
}

struct TPipeEventLine::TState {
    std::mutex Lock;
    std::deque<std::function<void()>> Events;
    bool Alive = true;
};

TPipeEventLine::TPipeEventLine() : FState(std::make_shared<TState>()) {}

// Alive goes first, so a Run under way stops at its next check; Recall then removes the posted
// calls that still hold this pointer.
TPipeEventLine::~TPipeEventLine() {
    {
        std::lock_guard lock(FState->Lock);
        FState->Alive = false;
        FState->Events.clear();
    }
    const TPipeEventQueue& queue = PipeEventQueue();
    if (queue.Recall) queue.Recall(&TPipeEventLine::RunQueued, this);
}

void TPipeEventLine::Add(std::function<void()> Event) {
    const TPipeEventQueue& queue = PipeEventQueue();
    if (!queue.Post) {
        Event();
        return;
    }
    {
        std::lock_guard lock(FState->Lock);
        if (!FState->Alive) return;
        FState->Events.push_back(std::move(Event));
    }
    queue.Post(&TPipeEventLine::RunQueued, this);
}

void TPipeEventLine::Clear() {
    std::lock_guard lock(FState->Lock);
    // Calls already posted stay in the queue; they find the list empty and return.
    FState->Events.clear();
}

void TPipeEventLine::RunQueued(void* Data) { static_cast<TPipeEventLine*>(Data)->Run(); }

void TPipeEventLine::Run() {
    // The state outlives a component that an event frees; nothing of the component is touched then.
    const std::shared_ptr<TState> state = FState;
    // One call drains the whole list, so later calls may find nothing. The lock is free while an
    // event runs, which lets the event add, clear or destroy the line.
    for (;;) {
        std::function<void()> event;
        {
            std::lock_guard lock(state->Lock);
            if (!state->Alive || state->Events.empty()) return;
            event = std::move(state->Events.front());
            state->Events.pop_front();
        }
        try {
            event();
        } catch (const std::exception& e) {
            qWarning("pipe event failed: %s", e.what());
        } catch (...) {
            qWarning("pipe event failed");
        }
    }
}
