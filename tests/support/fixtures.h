#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace vornax::test {

// A temporary folder removed when the object goes away.
class TempDir {
  public:
    TempDir();
    QString path() const { return dir_.path(); }
    // Absolute path of `name` inside the folder.
    QString file(const QString& name) const;

  private:
    QTemporaryDir dir_;
};

// Makes `folder` the working folder and goes back to the old one on destruction, even when a
// check fails half-way.
class WorkingFolder {
  public:
    explicit WorkingFolder(const QString& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    QString previous_;
};

// Sets (or, with nullopt, removes) one environment variable and puts the old value back on
// destruction.
class EnvOverride {
  public:
    EnvOverride(const char* name, const std::optional<QByteArray>& value);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

  private:
    const char* name_;
    bool was_set_;
    QByteArray old_;
};

#ifndef Q_OS_WIN
// Runs `write` `rounds` times while another thread keeps planting a link at `at` that points to
// `target`, so links also appear between a writer's clean-up of a stale entry and its creation
// of the file. Failures `write` throws are expected and swallowed (a writer may refuse a name
// taken at the wrong moment); returns how many of the rounds succeeded.
int write_while_links_are_planted(const QString& at, const QString& target, int rounds,
                                  const std::function<void()>& write);

// KRT_FFMPEG names a stand-in that runs the system ffmpeg reading its input at its real-time
// rate ("-re"), so a conversion of a few seconds of audio runs for those seconds. Every run
// records its process id, so a test can tell whether a child is still alive.
class RealTimeFfmpeg {
  public:
    RealTimeFfmpeg();
    // Process ids of the runs started so far.
    QList<qint64> started() const;
    // How many of them are still running (or not yet reaped).
    int alive() const;

  private:
    TempDir bin_;
    EnvOverride locator_;
};
#endif

// Runs the system ffmpeg with `arguments` (after "-y -hide_banner -loglevel error") and fails
// the current test when it does not succeed.
void run_ffmpeg(const QStringList& arguments);

// Generates `seconds` of a sine tone into `path`; the container and codec follow the extension
// unless `codec_arguments` give them ("-c:a", "pcm_s24le", ...). `rate` and `channels` set the
// stream's layout.
void make_tone(const QString& path, double seconds = 2.0, int rate = 44100, int channels = 2,
               const QStringList& codec_arguments = {}, double frequency = 440.0);

// Generates `seconds` of stereo pink noise (seeded, so the same arguments give the same file)
// `gain_db` below the generator's level, with its last third 30 dB quieter so that the EBU R128
// gates have something to leave out; the container follows the extension.
void make_noise_track(const QString& path, double seconds, double gain_db, int seed);

// Writes `bytes` to `path`; fails the test when it cannot.
void write_bytes(const QString& path, const QByteArray& bytes);

// The whole content of a file; a file that does not open fails the running test (and gives empty
// bytes).
QByteArray read_all(const QString& path);

}  // namespace vornax::test
