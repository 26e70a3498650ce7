#pragma once

#include "engine/media_engine.h"

#include <QStringList>

// The per-call engine form: one yt-dlp process for each download, used where yt-dlp cannot be
// loaded as a library.
class PerCallEngine final : public MediaEngine {
public:
    explicit PerCallEngine(QString yt_dlp_program);
    Result<QList<SavedFile>> download_into(const QString& url, const QString& work_folder,
                                           const DownloadRequest& request, int name_number) override;
};
