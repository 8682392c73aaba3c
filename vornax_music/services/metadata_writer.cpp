#include "vornax_music/services/metadata_writer.h"

#include "vornax_music/services/tag_writer.h"

namespace vornax {

void MetadataWriter::write(const QString& path, const Track& track, const Release& release,
                           const std::optional<QByteArray>& cover_jpeg) const {
    write_tags(path, track, release, cover_jpeg);
}

}  // namespace vornax
