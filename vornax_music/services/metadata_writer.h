#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "vornax_music/domain/models.h"

namespace vornax {

// The single entry point for tagging a delivered file. Holds no state; create one per use.
class MetadataWriter {
  public:
    // Hands everything to write_tags unchanged (see tag_writer.h for the mapping and errors).
    void write(const QString& path, const Track& track, const Release& release,
               const std::optional<QByteArray>& cover_jpeg) const;
};

}  // namespace vornax
