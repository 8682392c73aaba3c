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
    // Every stand-in records the folder it was handed before it answers, so each answer is
    // seen to come from xdg-open itself (the platform's own opener answers without it).
    const struct {
        const char* name;
        const char* script;
        bool opened;
    } cases[] = {
        {"opens and returns", "#!/bin/sh\necho \"$1\" >> \"$0.calls\"\nexit 0\n", true},
        {"finds no handler", "#!/bin/sh\necho \"$1\" >> \"$0.calls\"\nexit 3\n", false},
        {"the handler failed", "#!/bin/sh\necho \"$1\" >> \"$0.calls\"\nexit 4\n", false},
        // Its late failure is not waited for: the folder is on the screen by then.
        {"the handler runs in the foreground",
         "#!/bin/sh\necho \"$1\" >> \"$0.calls\"\nsleep 5\nexit 4\n", true},
    };
    const QString program = bin.file(QStringLiteral("xdg-open"));
    QByteArray expected_calls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_bytes(program, QByteArray(c.script));
        QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", bin.path().toUtf8() + ":" + old_path);
        EXPECT_EQ(qt_dialogs()->open_url(QUrl::fromLocalFile(folder.path())), c.opened);
        qputenv("PATH", old_path);
        expected_calls += folder.path().toUtf8() + '\n';
        EXPECT_EQ(test::read_all(program + QStringLiteral(".calls")), expected_calls);
    }
}

#endif

}  // namespace
}  // namespace vornax
