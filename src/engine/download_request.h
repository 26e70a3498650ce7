#pragma once

#include "engine/sign_in.h"

#include <QJsonObject>
#include <QString>
#include <functional>

// What the program asks of the engine for one video: where to write, which streams, what to do after.
struct DownloadRequest {
    // The save folder exactly as the user typed it; empty means the working directory.
    QString save_folder;
    QString name_template = QStringLiteral("%(title)s.%(ext)s");
    QString format;
    bool ignore_errors = true;
    bool no_warnings = true;
    bool quiet = true;
    // Audio extraction through FFmpeg, for the audio-only quality.
    bool extract_audio = false;
    QString audio_codec = QStringLiteral("mp3");
    QString audio_quality = QStringLiteral("320");
    // How yt-dlp signs in, if at all.
    SignIn sign_in;
    std::function<void(const QJsonObject&)> progress_hook;
    // Whether the user has asked the batch to stop: a download that gets no data then is ended soon
    // rather than after the usual wait. Empty means never.
    std::function<bool()> stop_requested;

    // The save folder joined with the name template, as the engine's output name.
    QString output_name() const;
};
