// The root of the program's exception classes. Every exception carries a user-readable message
// (UTF-16); `what()` gives it as UTF-8 for diagnostics. Families further up derive from these.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// The message of any exception: the program's own text, else what() read as UTF-8.
inline QString ExceptionMessage(const std::exception& E) {
    if (const auto* own = dynamic_cast<const Exception*>(&E)) return own->Message();
    return QString::fromUtf8(E.what());
}

// A text that is not a valid number (or another conversion that cannot be made).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A value outside the range its target can hold.
class ERangeError : public Exception {
public:
    using Exception::Exception;
};

// An index outside a list, or an operation a list in its current state refuses.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// An expected failure the user understands from its message alone: reported without the error
// report window (no stack trace, no details offered by default).
class SoftException : public Exception {
public:
    using Exception::Exception;
};

// A run cannot go on (too many errors while recording access problems, an operation a side does not
// allow, and the like). Raised by the run engine and by the copier below it.
class ERunException : public SoftException {
public:
    using SoftException::SoftException;
};

// A failure that must reach the error report: something the program did not expect.
class ESeriousError : public Exception {
public:
    using Exception::Exception;
};

// A system call failed in a way no caller is prepared for; ErrorCode is the OS error.
class EOSError : public Exception {
public:
    EOSError(int code, const QString& message) : Exception(message), ErrorCode(code) {}
    int ErrorCode;
};

// The exception class of the general utilities ("Invalid path", "No temp file name can be
// generated").
class ZQUtilsException : public Exception {
public:
    using Exception::Exception;
};

// A sum does not fit the field it is added into.
class EIntOverflow : public Exception {
public:
    using Exception::Exception;
};

// An operation called on a file class that does not implement it.
class EAbstractError : public Exception {
public:
    using Exception::Exception;
};

// A status object of another class handed to a file class.
class EInvalidCast : public Exception {
public:
    using Exception::Exception;
};
