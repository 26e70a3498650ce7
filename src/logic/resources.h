#pragma once

#include <QString>

// The folder that holds the program's own files (assets/, engine/): the installation's
// share/pellivant when the program runs installed, otherwise the program's own folder.
QString resource_base();

// resource_base() joined with a relative path written with "/" separators. Does not test existence.
QString resource_path(const QString& relative_path);

// Tests point the program at a folder of their own making; an empty text restores the default.
void set_resource_base_override(const QString& folder);
