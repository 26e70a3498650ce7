#pragma once

#include "engine/update/update_step.h"

#include <QString>
#include <QVersionNumber>

#ifndef Q_OS_WIN
// Installs deno minimum or newer with npm into a prefix of its own (the user's or the system's own
// place, or the options' deno_prefix) and links it as link in one rename; returns the version now
// there. A RuntimeFailure saying why not. Linux only: on Windows deno comes with the installer.
QVersionNumber install_deno(const UpdateContext& context, const QString& link, const QVersionNumber& minimum);
#endif
