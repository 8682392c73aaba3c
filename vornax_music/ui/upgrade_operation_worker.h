#pragma once

#include <QObject>
#include <QString>
#include <any>
#include <atomic>
#include <functional>

#include "vornax_music/platform/callbacks.h"

namespace vornax {

// One long operation of the upgrade page (analysis, preview or export): it takes a progress and a
// cancel callback and returns its result record, whatever its type.
using UpgradeOperation = std::function<std::any(const ProgressCallback&, const CancelCallback&)>;

// Carries one operation to a worker thread and reports back only through its signals, which the
// page receives queued on the window thread.
class UpgradeOperationWorker : public QObject {
    Q_OBJECT

  public:
    explicit UpgradeOperationWorker(UpgradeOperation operation, QObject* parent = nullptr);

    UpgradeOperation operation;
    // Written by the window thread, read by the operation through its cancel callback.
    std::atomic<bool> cancelled{false};

  public Q_SLOTS:
    // Runs the operation and emits finished with its result or failed with its error's message.
    void run();

  Q_SIGNALS:
    void progress(int value, const QString& message);
    void finished(const std::any& value);
    void failed(const QString& message);
};

}  // namespace vornax
