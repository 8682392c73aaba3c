/*
 * Test helpers: scoped objects create a temporary folder or change the working folder or one
 * environment variable, and undo the change in their destructors; other functions run the system
 * ffmpeg to generate audio files and read or write whole files. Failures are reported through
 * gtest's non-fatal checks, so the calling test keeps running. Outside Windows, one helper plants
 * symlinks from a second thread while a writer runs. RealTimeFfmpeg writes a shell script named
 * ffmpeg into its own folder, points KRT_FFMPEG at it, and reads back the pid files the script
 * leaves there.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <exception>
#include <thread>

namespace vornax::test {

// QTemporaryDir replaces the XXXXXX with random characters. A failure is only recorded, so the
// object still exists and path() may be unusable.
TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/krt-test-XXXXXX")) {
    if (!dir_.isValid()) ADD_FAILURE() << "cannot create a temporary folder";
}

QString TempDir::file(const QString& name) const { return QDir(dir_.path()).filePath(name); }

WorkingFolder::WorkingFolder(const QString& folder) : previous_(QDir::currentPath()) {
    EXPECT_TRUE(QDir::setCurrent(folder));
}

WorkingFolder::~WorkingFolder() { QDir::setCurrent(previous_); }

// was_set_ is kept apart from old_ because qgetenv returns empty bytes both for an unset variable
// and for one set to empty. Only the pointer to the name is stored, so the caller's string must
// outlive the object.
EnvOverride::EnvOverride(const char* name, const std::optional<QByteArray>& value)
    : name_(name), was_set_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    if (value) {
        qputenv(name_, *value);
    } else {
        qunsetenv(name_);
    }
}

EnvOverride::~EnvOverride() {
    if (was_set_) {
        qputenv(name_, old_);
    } else {
        qunsetenv(name_);
    }
}

#ifndef Q_OS_WIN
int write_while_links_are_planted(const QString& at, const QString& target, int rounds,
                                  const std::function<void()>& write) {
    // The planter reads this flag while this thread clears it at the end, hence the atomic.
    std::atomic<bool> planting{true};
    // QFile::link fails while anything is at the name, so a link lands the moment the writer
    // has removed what was there.
    std::thread planter([&] {
        while (planting) QFile::link(target, at);
    });
    int succeeded = 0;
    for (int round = 0; round < rounds; ++round) {
        // Rounds that throw a std::exception are simply not counted.
        try {
            write();
            ++succeeded;
        } catch (const std::exception&) {
        }
    }
    // The planter must be stopped and joined before returning, because it captures locals by
    // reference.
    planting = false;
    planter.join();
    return succeeded;
}

// bin_ is declared before locator_, so the folder exists when its script path is put into
// KRT_FFMPEG.
RealTimeFfmpeg::RealTimeFfmpeg() : locator_("KRT_FFMPEG", bin_.file("ffmpeg").toLocal8Bit()) {
    const QString script = bin_.file(QStringLiteral("ffmpeg"));
    // exec keeps the process id: the recorded process is ffmpeg itself.
    write_bytes(script,
                "#!/bin/sh\n"
                "echo $$ > \"$(dirname \"$0\")/pid.$$\"\n"
                "exec ffmpeg -re \"$@\"\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
}

QList<qint64> RealTimeFfmpeg::started() const {
    QList<qint64> out;
    for (const QString& name : QDir(bin_.path()).entryList({QStringLiteral("pid.*")})) {
        // "pid.12345" loses its four-character prefix and gives 12345.
        out << name.mid(4).toLongLong();
    }
    return out;
}

int RealTimeFfmpeg::alive() const {
    int count = 0;
    for (qint64 pid : started()) {
        // On Linux, /proc/<pid> remains while the process runs and until it is reaped.
        if (QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) ++count;
    }
    return count;
}
#endif

void run_ffmpeg(const QStringList& arguments) {
    QProcess process;
    QStringList all{QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                    QStringLiteral("-loglevel"), QStringLiteral("error")};
    all += arguments;
    process.start(QStringLiteral("ffmpeg"), all);
    // The check fails on a two-minute timeout, a crash, or a non-zero exit code.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << all.join(' ').toStdString() << "\n"
                      << process.readAllStandardError().toStdString();
    }
}

void make_tone(const QString& path, double seconds, int rate, int channels,
               const QStringList& codec_arguments, double frequency) {
    // With the defaults, the filter is "sine=frequency=440:sample_rate=44100:duration=2".
    QStringList args{QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3")
                         .arg(frequency)
                         .arg(rate)
                         .arg(seconds),
                     QStringLiteral("-ac"),
                     QString::number(channels)};
    args += codec_arguments;
    args << path;
    run_ffmpeg(args);
}

void make_noise_track(const QString& path, double seconds, double gain_db, int seed) {
    // The first volume filter lowers the whole track by gain_db. The second, evaluated per frame,
    // multiplies by 0.0316 (about -30 dB) once t reaches two thirds, for example from 6 s in a 9 s
    // track.
    run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("anoisesrc=color=pink:seed=%1:amplitude=0.5:duration=%2")
                    .arg(seed)
                    .arg(seconds),
                QStringLiteral("-af"),
                QStringLiteral("volume=%1dB,volume='if(lt(t,%2),1,0.0316)':eval=frame")
                    .arg(-gain_db)
                    .arg(seconds * 2.0 / 3.0),
                QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"),
                QStringLiteral("44100"), path});
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write also counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
    }
}

}  // namespace vornax::test
