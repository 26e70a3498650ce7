#pragma once

#include <functional>

class YouTubeDownloader;

// Runs the program: the window, its controller and the event loop. Does not return: when the window
// closes, every engine process is ended and the process exits at once with the loop's exit code,
// abandoning any listing or batch still running. `on_started` runs once the window is shown.
[[noreturn]] void run_pellivant(int argc, char* argv[],
                                const std::function<void(YouTubeDownloader&)>& on_started = {});
