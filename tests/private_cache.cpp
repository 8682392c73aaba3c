// Linked into every test program: the per-user cache of checked files goes to a folder of the
// program's own, removed when it ends, so no test takes a result another run left and none writes
// into the user's cache. krt-cli started by a test inherits it.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

struct PrivateCache {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/krt-test-cache-XXXXXX")};
    PrivateCache() { qputenv("KRT_CACHE_DIR", QFile::encodeName(dir.path())); }
};

const PrivateCache private_cache;

}  // namespace
