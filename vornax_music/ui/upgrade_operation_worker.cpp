/*
 * Runs one UpgradeOperation and turns its outcome into signals. The operation's progress callback
 * emits progress, and its cancel callback reads the atomic flag that the window thread sets. A
 * KrtError gives its own message, any other exception a generic one. Each run emits either
 * finished with the std::any result or failed, never both.
 */
#include "vornax_music/ui/upgrade_operation_worker.h"

#include <exception>
#include <utility>

#include "vornax_music/platform/errors.h"

namespace vornax {

UpgradeOperationWorker::UpgradeOperationWorker(UpgradeOperation operation_to_run, QObject* parent)
    : QObject(parent), operation(std::move(operation_to_run)) {}

void UpgradeOperationWorker::run() {
    // The signal is emitted on the thread that runs run(); receivers living on the window thread
    // get it queued.
    const ProgressCallback on_progress = [this](int value, const QString& message) {
        Q_EMIT progress(value, message);
    };
    // The atomic is read on every poll, so a cancel set by the window thread is seen at the
    // operation's next check.
    const CancelCallback is_cancelled = [this] { return cancelled.load(); };
    std::any result;
    try {
        result = operation(on_progress, is_cancelled);
    } catch (const KrtError& error) {
        // KrtError carries a message meant for the user, so it is shown unchanged.
        Q_EMIT failed(error.message());
        return;
    } catch (const std::exception& error) {
        // Nothing of ours throws these on purpose; still the user gets to see what broke.
        Q_EMIT failed(QStringLiteral("Непредвиденная ошибка: ") + QString::fromUtf8(error.what()));
        return;
    } catch (...) {
        Q_EMIT failed(QStringLiteral("Непредвиденная ошибка операции."));
        return;
    }
    // Reached only when the operation returned without throwing.
    Q_EMIT finished(result);
}

}  // namespace vornax
