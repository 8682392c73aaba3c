/*
 * Keeps the state of one A/B preview pair on top of an AbPlayer: the two paths, the chosen side, a
 * load error and whether a play is pending. Public calls check that state, then go through the
 * virtual player_* methods, which forward to the AbPlayer created in the constructor. Its finished
 * and failed signals come back through player_finished and player_failed, which become ended and
 * failed. set_pair and set_unreadable_pair each release the previous pair first, so the side and
 * any error never carry over.
 */
#include "vornax_music/ui/preview_player.h"

#include "vornax_music/ui/ab_player.h"

namespace vornax {

PreviewPlayer::PreviewPlayer(QObject* parent) : QObject(parent), player_(new AbPlayer(this)) {
    connect(player_, &AbPlayer::finished, this, &PreviewPlayer::player_finished);
    connect(player_, &AbPlayer::failed, this, &PreviewPlayer::player_failed);
}

QString PreviewPlayer::loaded_file() const {
    // A pair that could not be loaded names no file, even though its paths are kept.
    if (!pair_ || load_error_) return QString();
    return upgraded_ ? pair_->second : pair_->first;
}

void PreviewPlayer::set_pair(const QString& original, const QString& upgraded,
                             const AbExcerpts& excerpts) {
    // Releasing first resets upgraded_ to false and clears any old error before the new excerpts
    // load.
    release();
    pair_.emplace(original, upgraded);
    player_load(original, upgraded, excerpts);
}

void PreviewPlayer::set_unreadable_pair(const QString& original, const QString& upgraded,
                                        const QString& error) {
    release();
    pair_.emplace(original, upgraded);
    // Nothing is loaded into the player; the stored error is what play reports until the next
    // set_pair or release.
    load_error_ = error;
}

void PreviewPlayer::switch_side(bool upgraded) {
    if (!pair_) return;
    upgraded_ = upgraded;
    player_set_side(upgraded);
}

void PreviewPlayer::seek(qint64 ms) {
    if (!pair_ || load_error_ || player_playing()) return;
    player_seek(ms);
}

void PreviewPlayer::play() {
    // Set before the error is reported, so the guard in player_failed lets that one report
    // through.
    play_requested_ = true;
    if (load_error_) {
        player_failed(*load_error_);
        return;
    }
    player_play();
}

void PreviewPlayer::pause() {
    player_pause();
    play_requested_ = false;
}

void PreviewPlayer::stop() {
    player_stop();
    play_requested_ = false;
}

void PreviewPlayer::release() {
    stop();
    player_unload();
    pair_.reset();
    load_error_.reset();
    upgraded_ = false;
}

void PreviewPlayer::player_finished() {
    play_requested_ = false;
    Q_EMIT ended();
}

void PreviewPlayer::player_failed(const QString& text) {
    // Reported once per play: a failing output may repeat its error.
    if (!play_requested_) return;
    // Cleared before emitting, so a repeated error from the same play is dropped.
    play_requested_ = false;
    Q_EMIT failed(text);
}

// ---- The in-memory player ----

bool PreviewPlayer::audio_output_available() const { return AbPlayer::available(); }

PreviewPlayer::PairReader PreviewPlayer::player_reader(const QString& original,
                                                      const QString& upgraded) const {
    // Both paths are captured by value, so the reader holds nothing of the player.
    return [original, upgraded](const CancelCallback& cancelled) {
        return load_excerpts(original, upgraded, cancelled);
    };
}

// Only the excerpts are used; the file names are kept in pair_.
void PreviewPlayer::player_load(const QString&, const QString&, const AbExcerpts& excerpts) {
    player_->load(excerpts);
}

void PreviewPlayer::player_unload() { player_->unload(); }

bool PreviewPlayer::player_playing() const { return player_->playing(); }

qint64 PreviewPlayer::player_position() const { return player_->position_ms(); }

qint64 PreviewPlayer::player_duration() const { return player_->duration_ms(); }

void PreviewPlayer::player_set_side(bool upgraded) { player_->set_side(upgraded); }

void PreviewPlayer::player_seek(qint64 ms) { player_->hold_ms(ms); }

void PreviewPlayer::player_play() { player_->play(); }

void PreviewPlayer::player_pause() { player_->pause(); }

void PreviewPlayer::player_stop() { player_->stop(); }

}  // namespace vornax
