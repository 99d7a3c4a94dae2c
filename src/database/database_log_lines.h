// Small helpers the database routines share for their lines in the run log.
#pragma once

#include "foundation/exceptions.h"
#include "foundation/protocol_log.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <exception>

// Appends a line to this thread's run log, when one is open.
inline void DatabaseRunLog(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(line);
}

// The time of day as the run log's database lines show it.
inline QString DatabaseLogTime() {
    return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

// The text of any exception: the program's own message, else what() read as UTF-8.
inline QString DatabaseExceptionText(const std::exception& e) {
    if (const auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
    return QString::fromUtf8(e.what());
}

// Adds the elapsed milliseconds to a counter when the scope ends.
class TTicksCounter {
public:
    explicit TTicksCounter(int64_t& counter) : Counter(counter) { Timer.start(); }
    ~TTicksCounter() { Counter += Timer.elapsed(); }
    TTicksCounter(const TTicksCounter&) = delete;
    TTicksCounter& operator=(const TTicksCounter&) = delete;

private:
    int64_t& Counter;
    QElapsedTimer Timer;
};
