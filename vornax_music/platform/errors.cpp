#include "vornax_music/platform/errors.h"

namespace vornax {

KrtError::KrtError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

namespace {

QString _disk_full_message(const QString& file, const QString& space) {
    if (space.isEmpty()) {
        return QStringLiteral("Не удалось записать файл «%1»: на диске не хватило места.").arg(file);
    }
    return QStringLiteral("Не удалось записать файл «%1». На диске не хватило места: %2.")
        .arg(file, space);
}

}  // namespace

DiskFullError::DiskFullError(const QString& file, const QString& space)
    : FileSystemError(_disk_full_message(file, space)), file_(file) {}

DiskFullError::DiskFullError(Worded, const QString& message, const QString& file)
    : FileSystemError(message), file_(file) {}

void DiskFullError::rethrow_with(const QString& message) const {
    throw DiskFullError(Worded{}, message, file_);
}

QString FailureReport::line() const {
    if (kind.isEmpty()) return QStringLiteral("InternalError: ") + internal;
    return kind + QStringLiteral(": ") + message;
}

FailureReport describe_failure(const std::exception& error) {
    if (const auto* own = dynamic_cast<const KrtError*>(&error)) {
        return {own->kind(), own->message(), dynamic_cast<const Cancelled*>(own) != nullptr, {}};
    }
    // Nothing of ours throws these on purpose (memory, a library's own exception): the user still
    // gets to see what broke.
    const QString what = QString::fromUtf8(error.what());
    return {QString(), QStringLiteral("Внутренняя ошибка: ") + what, false, what};
}

FailureReport current_failure_report() {
    try {
        throw;
    } catch (const std::exception& error) {
        return describe_failure(error);
    } catch (...) {
        return {QString(), QStringLiteral("Внутренняя ошибка операции."), false,
                QStringLiteral("Внутренняя ошибка операции.")};
    }
}

}  // namespace vornax
