#pragma once

#include <QString>

#include "vornax_music/domain/models.h"

namespace vornax {

// Writes the project's dictionary form as JSON to `path`, replacing any existing file in one
// step. Throws FileSystemError when the file cannot be written.
void save_project(const Project& project, const QString& path);

// Reads a project file strictly: an unreadable file, a byte-order mark, invalid JSON, an
// unknown member, a member of the wrong JSON type, an unknown enumeration text or an invalid
// date throws InvalidInputError naming the offending key or value; nothing partial is returned.
Project load_project(const QString& path);

}  // namespace vornax
