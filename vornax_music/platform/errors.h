#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

namespace vornax {

// Base of every failure the program reports to the user. The message is complete Russian text;
// kind() names the error kind for "{kind}: {message}".
class KrtError : public std::runtime_error {
public:
    explicit KrtError(const QString& message);
    QString message() const { return message_; }
    virtual QString kind() const = 0;
    // Throws an error of the same kind with `message` instead: a step that adds to a failure, or
    // says it in its own words, keeps what kind of failure it is.
    [[noreturn]] virtual void rethrow_with(const QString& message) const = 0;

private:
    QString message_;
};

#define VORNAX_ERROR_KIND(Name, Base)                                                   \
    class Name : public Base {                                                          \
    public:                                                                             \
        using Base::Base;                                                               \
        QString kind() const override { return QStringLiteral(#Name); }                 \
        [[noreturn]] void rethrow_with(const QString& message) const override {         \
            throw Name(message);                                                        \
        }                                                                               \
    };

// Invalid input: validation errors, a missing output folder, an untaggable container, a bad value.
VORNAX_ERROR_KIND(InvalidInputError, KrtError)
// A failed operation or check: a tool that failed, a failed verification, a changed source.
VORNAX_ERROR_KIND(ProcessingError, KrtError)
// A tool run that exceeded its time-out.
VORNAX_ERROR_KIND(ToolTimeoutError, KrtError)
// A file-system operation that failed (create, write, rename, remove); the message names the path.
VORNAX_ERROR_KIND(FileSystemError, KrtError)
// An outside library (image, tags, colour) refused its work; the message says what and where.
VORNAX_ERROR_KIND(LibraryError, KrtError)

// The user's stop: one kind for every pipeline. Each pipeline names its stop for the
// "{kind}: {message}" line (BuildCancelled, AnalysisCancelled, RenderCancelled); whoever only
// needs to know that the user stopped catches Cancelled.
VORNAX_ERROR_KIND(Cancelled, ProcessingError)
VORNAX_ERROR_KIND(BuildCancelled, Cancelled)
VORNAX_ERROR_KIND(AnalysisCancelled, Cancelled)
VORNAX_ERROR_KIND(RenderCancelled, Cancelled)

// A container the tag writer cannot tag.
VORNAX_ERROR_KIND(UnsupportedTagFormat, InvalidInputError)

#undef VORNAX_ERROR_KIND

// A write that failed because the disk is full. The message names the file being written and,
// when the operation knows them, the space it needs and the space there is:
// "Не удалось записать файл «X». На диске не хватило места: нужно N МБ, свободно M МБ."
class DiskFullError : public FileSystemError {
public:
    // `file`: the file being written, as messages show it; `space`: "нужно N МБ, свободно M МБ",
    // or empty when the figures are not known here.
    explicit DiskFullError(const QString& file, const QString& space = QString());
    // The file being written, as messages show it.
    QString file() const { return file_; }
    QString kind() const override { return QStringLiteral("DiskFullError"); }
    [[noreturn]] void rethrow_with(const QString& message) const override;

private:
    struct Worded {};
    DiskFullError(Worded, const QString& message, const QString& file);
    QString file_;
};

// What the user is told about a failure. The one place an exception becomes the user's text:
// the window and the command line both show this.
struct FailureReport {
    // The error kind's name ("ProcessingError"); empty for a failure that is not one of ours.
    QString kind;
    // Complete Russian text for the user.
    QString message;
    // The user asked for the stop.
    bool cancelled = false;
    // For a failure that is not one of ours, what it said of itself; else empty.
    QString internal;

    // "{kind}: {message}", or "InternalError: {what it said}" for one that is not ours.
    QString line() const;
};

FailureReport describe_failure(const std::exception& error);
// The failure being handled; call only inside a catch block.
FailureReport current_failure_report();

}  // namespace vornax
