#include "vornax_music/ui/preview_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QUrl>

namespace vornax {

PreviewPlayer::PreviewPlayer(QObject* parent) : QObject(parent) {
    audio_output_ = new QAudioOutput(this);
    audio_output_->setVolume(0.8f);
    player_ = new QMediaPlayer(this);
    player_->setAudioOutput(audio_output_);
    connect(player_, &QMediaPlayer::errorOccurred, this, &PreviewPlayer::player_error);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this,
            &PreviewPlayer::player_status_changed);
}

void PreviewPlayer::set_pair(const QString& original, const QString& upgraded) {
    pair_.emplace(original, upgraded);
}

void PreviewPlayer::switch_side(bool upgraded) {
    if (!pair_) return;
    const qint64 at = player_position();
    const bool was_playing = player_playing();
    player_stop();
    player_set_source(upgraded ? pair_->second : pair_->first);
    player_set_position(at);
    if (was_playing) player_play();
}

void PreviewPlayer::play() {
    play_requested_ = true;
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
    player_set_source(QString());
}

void PreviewPlayer::player_error(QMediaPlayer::Error error, const QString& text) {
    if (error == QMediaPlayer::NoError || !play_requested_) return;
    // Reported once per play: a failing backend repeats its error.
    play_requested_ = false;
    Q_EMIT failed(text);
}

void PreviewPlayer::player_status_changed(QMediaPlayer::MediaStatus status) {
    if (pending_position_ &&
        (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)) {
        player_->setPosition(*pending_position_);
        pending_position_.reset();
    }
    if (status == QMediaPlayer::EndOfMedia) {
        play_requested_ = false;
        Q_EMIT ended();
    }
}

// ---- The media player ----

bool PreviewPlayer::audio_output_available() const {
    return !QMediaDevices::audioOutputs().isEmpty();
}

bool PreviewPlayer::player_playing() const {
    return player_->playbackState() == QMediaPlayer::PlayingState;
}

qint64 PreviewPlayer::player_position() const {
    return pending_position_ ? *pending_position_ : player_->position();
}

QString PreviewPlayer::player_file() const { return player_->source().toLocalFile(); }

void PreviewPlayer::player_stop() {
    player_->stop();
    pending_position_.reset();
}

void PreviewPlayer::player_set_source(const QString& path) {
    player_->setSource(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
}

void PreviewPlayer::player_set_position(qint64 milliseconds) {
    player_->setPosition(milliseconds);
    // A source that is still loading may drop the seek; it is repeated once the media is loaded.
    if (player_->mediaStatus() == QMediaPlayer::LoadingMedia) {
        pending_position_ = milliseconds;
    } else {
        pending_position_.reset();
    }
}

void PreviewPlayer::player_play() { player_->play(); }

void PreviewPlayer::player_pause() { player_->pause(); }

}  // namespace vornax
