#pragma once

#include "engine/result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// What a link holds: its information record, nothing when the engine found nothing there, or why the
// listing failed.
using Listing = Result<std::optional<QJsonObject>>;

// What a finished listing means. answer is yt-dlp's standard output; succeeded says whether it exited
// normally with code 0; failure describes the run for the case that there is no answer.
Listing interpret_listing(const QByteArray& answer, bool succeeded, const QString& failure);

// The listing of arguments (see listing_arguments()) through the warm engine helper, with interpreter
// (see library_interpreter()); nothing when the helper can never serve it.
std::optional<Listing> list_through_helper(const QStringList& arguments, const QString& yt_dlp_program,
                                           const QString& interpreter, const QString& helper_script);

// The same through one yt-dlp process of its own.
Listing list_through_process(const QStringList& arguments, const QString& yt_dlp_program);
