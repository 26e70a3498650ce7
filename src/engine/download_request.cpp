/*
 * Builds the output name, which stays relative when the save folder is empty or relative.
 */
#include "engine/download_request.h"

#include <QDir>

QString DownloadRequest::output_name() const
{
    if (save_folder.isEmpty())
        return name_template;
    return QDir(save_folder).filePath(name_template);
}
