#pragma once

#include <QObject>
#include <QString>
#include <atomic>

#include "vornax_music/domain/models.h"

namespace vornax {

// Runs one release build on the build's worker thread and reports back only through its
// signals, which the window receives queued on its own thread.
class BuildWorker : public QObject {
    Q_OBJECT

  public:
    BuildWorker(Project project_copy, bool allow_cmyk_copy, QObject* parent = nullptr);

    // The worker's own copy of the project, taken when the build starts: nothing the window
    // changes afterwards reaches the running build.
    const Project project;
    // State of the CMYK permission check box when the build started.
    const bool allow_cmyk;
    // Written by the window thread to ask for a stop, read by the build through its cancel
    // callback.
    std::atomic<bool> cancelled{false};

  public Q_SLOTS:
    // Builds the release; emits finished with the result, or failed with the cancellation
    // message alone or "{kind}: {message}" for any other failure.
    void run();

  Q_SIGNALS:
    void progress(int value, const QString& message);
    void finished(const vornax::BuildResult& result);
    void failed(const QString& message);
};

}  // namespace vornax

Q_DECLARE_METATYPE(vornax::BuildResult)
