#pragma once

// Where a release is built before it exists: a hidden folder beside the release folder, in the
// same output folder, named ".{release name}.krt-staging-{host}-{pid}" after the release it will
// become, the machine ({host}: 8 hexadecimal digits of its name's digest) and the process that
// builds it. The finished folder is published by one rename, so a folder under a release's name is
// always complete, even after a crash; a staging folder whose builder is gone is ours to remove.

#include <QString>
#include <vector>

namespace vornax {

// The mark that tells a staging folder from anything else in an output folder.
inline const QString STAGING_MARK = QStringLiteral(".krt-staging-");

struct StagingFolder {
    QString path;
    QString release_name;  // the release it was to become (shortened in very long names)
    bool this_machine = false;
    bool owner_alive = false;  // on this machine; another machine's builder is taken as alive

    // Left by a build that can no longer finish it.
    bool abandoned() const { return this_machine && !owner_alive; }
};

// The staging folders in `output_dir` (folders only, never links), in name order.
std::vector<StagingFolder> staging_folders(const QString& output_dir);

// The name this process gives the staging folder of `release_name`.
QString staging_name(const QString& release_name);

// Whether a staging folder among `folders` is for `release_name`: that name is then taken.
bool staging_reserves(const std::vector<StagingFolder>& folders, const QString& release_name);

// Removes the abandoned staging folders of `output_dir`, each with everything in it. Deletions that
// fail are ignored: the folder stays for a later build.
void remove_abandoned_staging(const QString& output_dir);

// Forces `folder` and every folder below it to stable storage (their entries, not the files, which
// are forced as they are written).
void sync_folder_tree(const QString& folder);

// Renames `staging` to `release_dir` in one step, never replacing anything there. Returns false
// when `release_dir` exists; throws FileSystemError for any other failure.
bool publish_folder(const QString& staging, const QString& release_dir);

}  // namespace vornax
