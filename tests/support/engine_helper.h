#pragma once

#include "logic/resources.h"

#include <QString>

// The engine helper where the build stages it, beside the test and benchmark programs.
inline QString engine_helper_script()
{
    return resource_path(QStringLiteral("engine/pellivant_engine.py"));
}
