// Files a user opens in the window may be anything: whatever they hold ends in a message box, and
// the window stays usable.

#include <QPushButton>
#include <new>
#include <stdexcept>

#include "ui/window_fixture.h"
#include "vornax_music/ui/main_window.h"

namespace vornax::test {
namespace {

class HostileInputTest : public WindowTest {};

// Dialogs whose file choice fails the way an exhausted or broken library would.
class ThrowingDialogs : public FakeDialogs {
  public:
    std::function<void()> thrower;
    QString open_file_name(QWidget* parent, const QString& title, const QString& dir,
                           const QString& filter) override {
        const QString answer = FakeDialogs::open_file_name(parent, title, dir, filter);
        if (thrower) thrower();
        return answer;
    }
};

TEST_F(HostileInputTest, HostileProjectFilesEndInAMessageAndTheWindowStays) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool refused;  // else it opens, and only its pages show what is wrong
    };
    const std::vector<Case> cases{
        {"number beyond a double", R"({"release":{"disc_number":1e400}})", true},
        {"bare huge number", "1e400", true},
        {"huge number in a track", R"({"tracks":[{"source":"a.wav","number":1e999}]})", true},
        {"deep nesting", QByteArray(100000, '[') + QByteArray(100000, ']'), true},
        {"release and tracks of the wrong kinds", R"({"release":[],"tracks":{}})", true},
        {"cover is a folder", R"({"cover_source":"/"})", false},
        {"cover is not an image", R"({"cover_source":"/etc/hostname"})", false},
        {"track numbers at the limits",
         R"({"tracks":[{"source":"a.wav","number":2147483647},)"
         R"({"source":"b.wav","number":-2147483648}]})",
         false},
        {"absurd facts",
         R"({"tracks":[{"source":"a.wav","number":1,"info":{"duration":1e308,"sample_rate":-1,)"
         R"("size":-5,"channels":2147483647,"bitrate":9223372036854775807}}]})",
         false},
    };
    MainWindow window(&dialogs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.file(QStringLiteral("hostile.krt.json"));
        write_bytes(file, c.bytes);
        dialogs.calls.clear();
        dialogs.file_answers.push_back(file);
        window.open_project_button()->click();
        const auto shown = dialogs.calls_of(QStringLiteral("critical"));
        ASSERT_EQ(shown.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(shown[0].title, QStringLiteral("Проект не открыт"));
        }
        // Every page takes the project in turn, the build page checks it.
        for (int page = 0; page < 3; ++page) window.forward();
        EXPECT_EQ(window.tabs()->currentIndex(), 3);
        window.previous();
        window.previous();
        window.previous();
    }
}

TEST_F(HostileInputTest, AnyFailureOfOpeningAProjectIsShown) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        QString text;
    };
    const std::vector<Case> cases{
        {"out of memory", [] { throw std::bad_alloc(); }, QStringLiteral("Не хватило памяти")},
        {"library failure", [] { throw std::runtime_error("library gave up"); },
         QStringLiteral("library gave up")},
        {"something else", [] { throw 42; }, QStringLiteral("Непредвиденная ошибка")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThrowingDialogs throwing;
        throwing.thrower = c.thrower;
        MainWindow window(&throwing);
        throwing.file_answers.push_back(dir.file(QStringLiteral("any.krt.json")));
        EXPECT_NO_THROW(window.open_project_button()->click());
        const auto shown = throwing.calls_of(QStringLiteral("critical"));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, QStringLiteral("Проект не открыт"));
        EXPECT_TRUE(shown[0].text.contains(c.text)) << shown[0].text.toStdString();
    }
}

}  // namespace
}  // namespace vornax::test
