#pragma once

#include "engine/download_request.h"

#include <QJsonObject>
#include <QString>
#include <functional>

// The format selection for a quality value: "best", "audio", or a picture height such as "720".
QString format_for_quality(const QString& quality);

DownloadRequest make_download_request(const QString& quality, const QString& save_folder,
                                      std::function<void(const QJsonObject&)> progress_hook,
                                      std::function<bool()> stop_requested = {});
