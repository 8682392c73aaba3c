#include "vornax_music/platform/ffmpeg_locator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"

namespace vornax {
namespace {

// Sets (or, with a null value, removes) an environment variable for one test.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const QString& value) : name_(name) {
        had_ = qEnvironmentVariableIsSet(name);
        old_ = qgetenv(name);
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value.toLocal8Bit());
        }
    }
    ~ScopedEnv() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }

  private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

void make_executable(const QString& path) {
    test::write_bytes(path, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner |
                                    QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

TEST(FfmpegLocator, EnvironmentVariableNamesAnExistingFile) {
    test::TempDir dir;
    const QString tool = dir.file(QStringLiteral("my ffmpeg"));
    make_executable(tool);
    ScopedEnv env("KRT_FFMPEG", tool);
    EXPECT_EQ(find_ffmpeg(), tool);

    // A relative value is resolved against the working folder.
    const QString old_cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ScopedEnv relative("KRT_FFMPEG", QStringLiteral("my ffmpeg"));
    const QString found = find_ffmpeg();
    QDir::setCurrent(old_cwd);
    EXPECT_EQ(QFileInfo(found).canonicalFilePath(), QFileInfo(tool).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(found).isAbsolute());
}

TEST(FfmpegLocator, EnvironmentVariableNamingNothingIsAnError) {
    test::TempDir dir;
    // A folder is not a program either.
    for (const QString& value : {dir.file(QStringLiteral("missing")), dir.path()}) {
        ScopedEnv env("KRT_FFMPEG", value);
        try {
            find_ffmpeg();
            ADD_FAILURE() << "no error for " << value.toStdString();
        } catch (const ProcessingError& error) {
            EXPECT_TRUE(error.message().contains(QDir::toNativeSeparators(value)))
                << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QStringLiteral("KRT_FFMPEG")));
        }
    }
}

TEST(FfmpegLocator, FallsBackToThePath) {
    test::TempDir dir;
    make_executable(dir.file(QStringLiteral("ffmpeg")));
    ScopedEnv unset("KRT_FFMPEG", QString());
    ScopedEnv path("PATH", dir.path());
    EXPECT_EQ(find_ffmpeg(), dir.file(QStringLiteral("ffmpeg")));
}

TEST(FfmpegLocator, NothingFoundIsAClearError) {
    test::TempDir empty;
    ScopedEnv unset("KRT_FFMPEG", QString());
    ScopedEnv path("PATH", empty.path());
    try {
        find_ffmpeg();
        ADD_FAILURE() << "no error without any ffmpeg";
    } catch (const ProcessingError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("FFmpeg не найден. Установите FFmpeg или укажите путь к нему в "
                                 "переменной окружения KRT_FFMPEG."));
    }
}

TEST(FfmpegLocator, FfprobeBesideTheExecutableElseOnThePath) {
    // The test executable has no ffprobe beside it, so the search path decides.
    test::TempDir empty;
    test::TempDir bin;
    make_executable(bin.file(QStringLiteral("ffprobe")));
    // KRT_FFMPEG names ffmpeg alone: an ffprobe beside it is not taken.
    test::TempDir pinned;
    make_executable(pinned.file(QStringLiteral("ffmpeg")));
    make_executable(pinned.file(QStringLiteral("ffprobe")));
    ScopedEnv ffmpeg("KRT_FFMPEG", pinned.file(QStringLiteral("ffmpeg")));
    {
        ScopedEnv path("PATH", empty.path());
        EXPECT_EQ(find_ffprobe(), std::nullopt);
    }
    ScopedEnv path("PATH", empty.path() + QDir::listSeparator() + bin.path());
    EXPECT_EQ(find_ffprobe(), std::optional<QString>(bin.file(QStringLiteral("ffprobe"))));
}

TEST(FfmpegLocator, TheCurrentFolderIsNeverSearched) {
    // Both programs lie in the working folder, which PATH names only relatively.
    test::TempDir here;
    make_executable(here.file(QStringLiteral("ffmpeg")));
    make_executable(here.file(QStringLiteral("ffprobe")));
    test::TempDir empty;
    test::WorkingFolder cwd(here.path());
    ScopedEnv unset("KRT_FFMPEG", QString());
    for (const QString& path :
         {empty.path(), QStringLiteral("."), QStringLiteral("./"), QString(QDir::listSeparator()),
          empty.path() + QDir::listSeparator() + QStringLiteral("."), QStringLiteral("")}) {
        SCOPED_TRACE(path.toStdString());
        ScopedEnv search("PATH", path);
        EXPECT_EQ(find_ffprobe(), std::nullopt);
        EXPECT_THROW(find_ffmpeg(), ProcessingError);
    }
}

TEST(FfmpegLocator, ToolPathArgumentIsAbsolute) {
    const QString old_cwd = QDir::currentPath();
    test::TempDir dir;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString option_like = tool_path_argument(QStringLiteral("-y.wav"));
    const QString protocol_like = tool_path_argument(QStringLiteral("http:a.wav"));
    const QString cleaned = tool_path_argument(QStringLiteral("sub/../b.wav"));
    QDir::setCurrent(old_cwd);
    const QString base = QDir(dir.path()).absolutePath();
    EXPECT_EQ(option_like, base + QStringLiteral("/-y.wav"));
    EXPECT_EQ(protocol_like, base + QStringLiteral("/http:a.wav"));
    EXPECT_EQ(cleaned, base + QStringLiteral("/b.wav"));
    EXPECT_EQ(tool_path_argument(QStringLiteral("/x/./y.wav")), QStringLiteral("/x/y.wav"));
}

}  // namespace
}  // namespace vornax
