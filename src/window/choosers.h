#pragma once

#include <QString>

class QWidget;

// The file and folder choosers. Both are Qt's own rather than the platform's, and neither leaves
// settings or a history on disk: the program keeps nothing between runs. An empty text means the
// user cancelled.
QString choose_file_to_open(QWidget* parent, const QString& title, const QString& filters);
QString choose_folder(QWidget* parent, const QString& title);
