#include "vornax_music/ui/dialogs.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>

#include "support/fixtures.h"
#include "ui/window_fixture.h"

namespace vornax {
namespace {

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)

// The real dialogs hand a folder to the desktop's xdg-open and believe its exit status: a
// handler that exits at once with an error opened nothing, one that keeps running shows it.
TEST(QtDialogsTest, OpeningAFolderTrustsXdgOpensExitStatus) {
    test::ensure_application();
    test::TempDir bin;
    test::TempDir folder;
    const QByteArray old_path = qgetenv("PATH");
    const struct {
        const char* name;
        const char* script;
        bool opened;
    } cases[] = {
        {"opens and returns", "#!/bin/sh\necho \"$1\" > \"$0.arg\"\nexit 0\n", true},
        {"finds no handler", "#!/bin/sh\nexit 3\n", false},
        {"the handler failed", "#!/bin/sh\nexit 4\n", false},
        // Its late failure is not waited for: the folder is on the screen by then.
        {"the handler runs in the foreground", "#!/bin/sh\nsleep 5\nexit 4\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = bin.file(QStringLiteral("xdg-open"));
        test::write_bytes(program, QByteArray(c.script));
        QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", bin.path().toUtf8() + ":" + old_path);
        EXPECT_EQ(qt_dialogs()->open_url(QUrl::fromLocalFile(folder.path())), c.opened);
        qputenv("PATH", old_path);
    }
    EXPECT_EQ(test::read_all(bin.file(QStringLiteral("xdg-open.arg"))).trimmed(),
              folder.path().toUtf8());
}

#endif

}  // namespace
}  // namespace vornax
