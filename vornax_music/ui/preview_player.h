#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "vornax_music/platform/callbacks.h"
#include "vornax_music/ui/ab_player.h"

namespace vornax {

// Plays the two sides of an A/B preview from memory: both are loaded when the pair is taken, and a
// switch changes side at the frame being heard, playing or paused. Reports playback trouble and
// the end of the excerpt through its signals; knows nothing of the page that shows its buttons.
class PreviewPlayer : public QObject {
    Q_OBJECT

  public:
    explicit PreviewPlayer(QObject* parent = nullptr);

    // An audio output exists on this machine.
    bool available() const { return audio_output_available(); }
    bool playing() const { return player_playing(); }
    // Milliseconds into the excerpt: the frame being heard, or held while paused.
    qint64 position() const { return player_position(); }
    // Milliseconds of the excerpt; 0 when nothing is loaded.
    qint64 duration() const { return player_duration(); }
    // The file of the chosen side; empty when nothing is loaded.
    QString loaded_file() const;

    // Reads both sides of a pair into memory. The read may decode with FFmpeg for a while, so
    // it belongs on a worker thread; it owns all it needs and may outlive the player.
    using PairReader = std::function<AbExcerpts(const CancelCallback&)>;
    PairReader reader_for(const QString& original, const QString& upgraded) const {
        return player_reader(original, upgraded);
    }
    // Stops, then takes both sides of a new preview as reader_for read them, at the start of the
    // original side.
    void set_pair(const QString& original, const QString& upgraded, const AbExcerpts& excerpts);
    // Stops, then takes a pair that could not be read: the next play reports `error`.
    void set_unreadable_pair(const QString& original, const QString& upgraded,
                             const QString& error);
    // Chooses the side heard from the current position on, playing or paused. Without a pair,
    // nothing happens.
    void switch_side(bool upgraded);
    // Not playing: the next play begins `ms` into the excerpt, at most at its end.
    void seek(qint64 ms);
    void play();
    // Holds the position; the next play continues there.
    void pause();
    // Stops and rewinds; the pair stays loaded.
    void stop();
    // Stops and lets go of the pair. The files were closed as soon as they were read.
    void release();

  Q_SIGNALS:
    // Playback failed after a play was asked for; reported once per play.
    void failed(const QString& text);
    // The excerpt played to its end.
    void ended();

  protected:
    // Every call made on the in-memory player, virtual so a test can stand in for a machine with
    // sound and watch what was asked of the player.
    virtual bool audio_output_available() const;
    // What reader_for gives: load_excerpts of the two files.
    virtual PairReader player_reader(const QString& original, const QString& upgraded) const;
    virtual void player_load(const QString& original, const QString& upgraded,
                             const AbExcerpts& excerpts);
    virtual void player_unload();
    virtual bool player_playing() const;
    virtual qint64 player_position() const;
    virtual qint64 player_duration() const;
    virtual void player_set_side(bool upgraded);
    virtual void player_seek(qint64 ms);
    // A failure is reported through player_failed(), before or after this returns.
    virtual void player_play();
    virtual void player_pause();
    virtual void player_stop();

    // What the player reports; a stand-in calls them as the real player would.
    void player_finished();
    void player_failed(const QString& text);

  private:
    AbPlayer* player_;
    std::optional<std::pair<QString, QString>> pair_;
    bool upgraded_ = false;
    // Why the pair could not be loaded.
    std::optional<QString> load_error_;
    // A play was asked for and no playback failure has been reported since.
    bool play_requested_ = false;
};

}  // namespace vornax
