#include "vornax_music/ui/build_worker.h"

#include <exception>

#include "vornax_music/platform/errors.h"
#include "vornax_music/services/package_builder.h"

namespace vornax {

BuildWorker::BuildWorker(Project project_copy, bool allow_cmyk_copy, QObject* parent)
    : QObject(parent), project(std::move(project_copy)), allow_cmyk(allow_cmyk_copy) {}

void BuildWorker::run() {
    try {
        const BuildResult result = build_release(
            project, [this](int value, const QString& message) { Q_EMIT progress(value, message); },
            [this] { return cancelled.load(); }, allow_cmyk);
        Q_EMIT finished(result);
    } catch (const BuildCancelled& error) {
        Q_EMIT failed(error.message());
    } catch (const KrtError& error) {
        Q_EMIT failed(error.kind() + QStringLiteral(": ") + error.message());
    } catch (const std::exception& error) {
        // Not one of the program's own kinds (memory, a library's own exception): still a
        // message, never an exception escaping the thread.
        Q_EMIT failed(QStringLiteral("Внутренняя ошибка: ") + QString::fromLocal8Bit(error.what()));
    }
}

}  // namespace vornax
