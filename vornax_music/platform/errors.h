#pragma once

#include <QString>
#include <stdexcept>

namespace vornax {

// Base of every failure the program reports to the user. The message is complete Russian text;
// kind() names the error kind for "{kind}: {message}".
class KrtError : public std::runtime_error {
public:
    explicit KrtError(const QString& message);
    QString message() const { return message_; }
    virtual QString kind() const = 0;

private:
    QString message_;
};

#define VORNAX_ERROR_KIND(Name, Base)                            \
    class Name : public Base {                                   \
    public:                                                      \
        using Base::Base;                                        \
        QString kind() const override { return QStringLiteral(#Name); } \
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

// One cancellation kind per pipeline.
VORNAX_ERROR_KIND(BuildCancelled, ProcessingError)
VORNAX_ERROR_KIND(AnalysisCancelled, ProcessingError)
VORNAX_ERROR_KIND(RenderCancelled, ProcessingError)

// A container the tag writer cannot tag.
VORNAX_ERROR_KIND(UnsupportedTagFormat, InvalidInputError)

#undef VORNAX_ERROR_KIND

}  // namespace vornax
