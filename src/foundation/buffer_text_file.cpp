#include "foundation/buffer_text_file.h"

#include "platform/os_error.h"

namespace {

TZQBufferTextFileClass* DeviceOf(TTextFile& F) { return static_cast<TZQBufferTextFileClass*>(F.UserData); }

// Every LF without a CR right before it inside the chunk gets one, also an LF that opens the chunk.
QByteArray WithCrLf(const char* data, size_t count) {
    QByteArray chunk;
    chunk.reserve(qsizetype(count) + 16);
    for (size_t i = 0; i < count; ++i) {
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) chunk += '\r';
        chunk += data[i];
    }
    return chunk;
}

int DeviceWrite(TTextFile& F) {
    if (F.BufPos > 0) {
        TZQBufferTextFileClass* device = DeviceOf(F);
        if (device && device->StringBuffer) device->StringBuffer->Add(WithCrLf(F.BufPtr, F.BufPos));
        F.BufPos = 0;
    }
    return 0;
}

int DeviceClose(TTextFile& F) {
    TZQBufferTextFileClass* device = DeviceOf(F);
    if (device && device->AssignedTo == &F) device->AssignedTo = nullptr;
    F.Mode = fmClosed;
    return 0;
}

int DeviceOpen(TTextFile& F) {
    if (F.Mode == fmInput) return oserr::AccessDenied;
    F.Mode = fmOutput;
    F.InOutFunc = DeviceWrite;
    F.FlushFunc = DeviceWrite;
    F.CloseFunc = DeviceClose;
    F.BufPos = F.BufEnd = 0;
    return 0;
}

}  // namespace

TZQBufferTextFileClass::TZQBufferTextFileClass() : StringBuffer(std::make_unique<TAnsiStringList>()) {}

TZQBufferTextFileClass::~TZQBufferTextFileClass() {
    if (!AssignedTo) return;
    // The bound file must not reach into the freed device: it keeps its routines, which drop
    // bytes without a device, and goes back to its own buffer.
    TTextFile& F = *AssignedTo;
    F.UserData = nullptr;
    F.BufPtr = F.Buffer.data();
    F.BufSize = F.Buffer.size();
    F.BufPos = F.BufEnd = 0;
}

void TZQBufferTextFileClass::Assign(TTextFile& F) {
    if (F.IsOpen()) F.Close();
    F.Mode = fmClosed;
    F.Handle = -1;
    F.BufPtr = LargeBuffer.data();
    F.BufSize = LargeBuffer.size();
    F.BufPos = F.BufEnd = 0;
    F.OpenFunc = DeviceOpen;
    F.InOutFunc = F.FlushFunc = F.CloseFunc = nullptr;
    F.UserData = this;
    F.Name.clear();
    AssignedTo = &F;
}

void TZQBufferTextFileClass::FlushTo(TTextFile& F, bool FlushFirst) {
    IOResult();
    if (FlushFirst && AssignedTo && AssignedTo->Mode == fmOutput) AssignedTo->Flush();
    if (StringBuffer) {
        for (const QByteArray& chunk : *StringBuffer) {
            F.Write(QByteArrayView(chunk));
            F.Flush();
            if (InOutRes != 0) break;
        }
        StringBuffer->Clear();
    }
}
