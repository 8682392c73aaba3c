#include "vornax_music/platform/errors.h"

namespace vornax {

KrtError::KrtError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

}  // namespace vornax
