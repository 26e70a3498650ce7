#pragma once

// What the rest of the program uses of the engine: which yt-dlp there is, a batch's downloads, a
// link's listing, the end of every engine process, how yt-dlp's texts are read, whether it needs a
// JavaScript runtime, and which file holds which video.

#include "engine/download_request.h"
#include "engine/engine_chooser.h"
#include "engine/engine_errors.h"
#include "engine/engine_locator.h"
#include "engine/engine_process.h"
#include "engine/js_runtime.h"
#include "engine/listing_call.h"
#include "engine/media_engine.h"
#include "engine/result.h"
#include "engine/saved_files.h"
#include "engine/sign_in.h"

#include <QString>
#include <functional>
#include <memory>

// yt_dlp_program is the yt-dlp launcher to run (see find_yt_dlp()); when it is empty, every call fails
// with a description that says how to install yt-dlp. helper_script is the engine helper that the
// long-lived form runs; whoever makes the engine knows where the program's files are. The engine is an
// EngineChooser, which picks the form for each video (Automatic) or keeps to the one form given.
std::unique_ptr<MediaEngine> make_media_engine(EngineForm form, const QString& yt_dlp_program,
                                               const QString& helper_script);

// Lists what a link holds without downloading (flat listing, ignore errors), through the warm engine
// where yt-dlp can be loaded as a library, else through one yt-dlp process, signed in as sign_in says.
// Blocks; any thread.
Listing list_link(const QString& url, const QString& yt_dlp_program, const QString& helper_script,
                  const SignIn& sign_in = {});

// Finds yt-dlp, asks it what it is and starts the engine helper, all in the background, so that the
// first download or listing finds them ready; returns at once. A yt-dlp candidate that does not answer
// is passed over, and on_notice hears why.
void warm_up_engine(const QString& helper_script,
                    const std::function<void(const QString& notice)>& on_notice);

// Ends every engine helper, waiting briefly for each, then kills whatever engine process is left
// (kill_all_engine_processes() kills at once). No helper starts again until reopen_engines(), so that
// a worker still finishing cannot start one after the program has ended them.
void end_engines();
// Lets helpers start again after end_engines(): a new window in the same process.
void reopen_engines();
