#pragma once

#include "media_engine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <optional>

// The per-call engine form: one yt-dlp process for each download, used where yt-dlp cannot be
// loaded as a library.
class CommandEngine final : public MediaEngine {
public:
    explicit CommandEngine(QString yt_dlp_program);
    EngineOutcome download(const std::optional<QString>& url, const DownloadRequest& request) override;

private:
    QString yt_dlp_program_;
};

// yt-dlp's arguments for one download; the link comes last, after "--", so it is never an option.
QStringList download_arguments(const QString& url, const DownloadRequest& request);

// The progress report on one line of yt-dlp's standard output; nothing for any other line.
std::optional<QJsonObject> progress_report_in(const QByteArray& line);
