#pragma once

#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <optional>

class QAudioOutput;

namespace vornax {

// Plays the two sides of an A/B preview, one at a time, switching sides at the same position.
// Reports playback trouble and the end of a side through its signals; knows nothing of the page
// that shows its buttons.
class PreviewPlayer : public QObject {
    Q_OBJECT

  public:
    explicit PreviewPlayer(QObject* parent = nullptr);

    // An audio output exists on this machine.
    bool available() const { return audio_output_available(); }
    bool playing() const { return player_playing(); }
    // Milliseconds into the loaded side.
    qint64 position() const { return player_position(); }
    // The file of the loaded side; empty when nothing is loaded.
    QString loaded_file() const { return player_file(); }

    // Takes the pair of a new preview; nothing is loaded until a side is chosen.
    void set_pair(const QString& original, const QString& upgraded);
    // Loads the chosen side at the position of the one playing before and keeps playing if it
    // was; a paused player stays stopped at that position. Without a pair, nothing happens.
    void switch_side(bool upgraded);
    void play();
    void pause();
    // Stops and rewinds; the loaded side stays loaded.
    void stop();
    // Stops and lets go of the files (a file held open cannot be removed on Windows).
    void release();

  Q_SIGNALS:
    // Playback failed after a play was asked for; reported once per play.
    void failed(const QString& text);
    // The loaded side played to its end.
    void ended();

  protected:
    // Every call made on the media player, virtual so a test can stand in for a machine with
    // sound and watch what was asked of the player.
    virtual bool audio_output_available() const;
    virtual bool player_playing() const;
    virtual qint64 player_position() const;
    virtual QString player_file() const;
    virtual void player_stop();
    // An empty path leaves the player without a source.
    virtual void player_set_source(const QString& path);
    virtual void player_set_position(qint64 milliseconds);
    virtual void player_play();
    virtual void player_pause();

  private:
    void player_error(QMediaPlayer::Error error, const QString& text);
    void player_status_changed(QMediaPlayer::MediaStatus status);

    QAudioOutput* audio_output_ = nullptr;
    QMediaPlayer* player_ = nullptr;
    std::optional<std::pair<QString, QString>> pair_;
    // A position asked of the media player while its source was still loading.
    std::optional<qint64> pending_position_;
    // A play was asked for and no playback failure has been reported since.
    bool play_requested_ = false;
};

}  // namespace vornax
