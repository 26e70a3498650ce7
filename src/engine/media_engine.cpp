#include "media_engine.h"

#include "command_engine.h"
#include "engine_locator.h"
#include "library_engine.h"

#include <QFileInfo>

std::unique_ptr<MediaEngine> make_media_engine(EngineForm form, const QString& yt_dlp_program,
                                               const QString& helper_script)
{
    if (form == EngineForm::PerCall)
        return std::make_unique<CommandEngine>(yt_dlp_program);
    const QString interpreter = yt_dlp_program.isEmpty()
                                    ? QString()
                                    : launcher_interpreter(yt_dlp_program, qEnvironmentVariable("PATH"));
    const bool library_possible = !interpreter.isEmpty() && QFileInfo::exists(helper_script);
    if (form == EngineForm::Automatic && !library_possible)
        return std::make_unique<CommandEngine>(yt_dlp_program);
    return std::make_unique<LibraryEngine>(yt_dlp_program, interpreter, helper_script,
                                           form == EngineForm::Automatic);
}
