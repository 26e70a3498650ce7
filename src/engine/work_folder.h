#pragma once

#include "engine/result.h"

#include <QString>
#include <functional>
#include <memory>

class QLockFile;

// A hidden folder ".pellivant-…" inside a save folder where yt-dlp works on one video (or on one run of
// videos), so that its partial files stay apart from every other download's. The program makes it
// itself, private to the user, and never uses one that is a link or belongs to someone else: yt-dlp
// only ever writes below a folder that nobody else can write into. A lock file inside tells every
// program that uses the save folder, this one included, that the folder is in use:
// - a folder in use by another download of the same video is waited for, so the video is saved once;
// - a folder left behind by a download that ended without cleaning up (a program killed or closed mid
//   run) is taken over: its partial downloads (".part") are kept, for yt-dlp to continue, and whatever
//   else is in it goes, because nobody saw yt-dlp finish it (a cut-off MP3 looks like a whole one);
// - release() takes everything away but the partial downloads of a video that failed, and never
//   leaves an empty folder.
class WorkFolder {
public:
    WorkFolder();
    WorkFolder(WorkFolder&&) noexcept;
    WorkFolder& operator=(WorkFolder&&) noexcept;
    ~WorkFolder();

    // The work folder for key (a video's page address, or a run's own key) in save_folder, which
    // exists and is absolute. While another download holds it, waits, asking keep_waiting every few
    // tenths of a second; a false answer gives up with a failure. A name that cannot be used (a link,
    // a file, someone else's folder) is passed over for the next one: ".pellivant-<hex>-2" and on.
    static Result<WorkFolder> claim(const QString& save_folder, const QString& key,
                                    const std::function<bool()>& keep_waiting = {});

    // Whether claim() had to wait for another download of the same key: what that one saved is in the
    // save folder now.
    bool waited() const { return waited_; }
    const QString& path() const { return path_; }
    bool is_held() const { return lock_ != nullptr; }

    // Gives the folder up: with keep_partial, a video's partial downloads stay for the next try and the
    // rest goes; without, everything goes. The folder goes too once nothing is left in it.
    void release(bool keep_partial = false);

    // Removes the work folders of save_folder that nobody holds and that hold no partial download a
    // later try of its video can continue: what a program that ended mid batch left behind. Those
    // with partial downloads wait for their video.
    static void remove_leftovers(const QString& save_folder);

    // The lock file's name inside each work folder.
    static QString lock_name();

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
    bool waited_ = false;
};

// Whether the work folder's file name is one yt-dlp can continue: a partial download.
bool is_partial_download(const QString& name);
