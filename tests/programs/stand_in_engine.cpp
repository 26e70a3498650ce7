// A Windows stand-in for yt-dlp and FFmpeg in the tests, where no real Windows yt-dlp can run. Copied
// as yt-dlp.exe (and ffmpeg.exe) into a test's folder, it answers the calls the program makes the way
// yt-dlp does: --version, --help, a flat listing (-J) and a download that reports progress, writes the
// file named by -o in the working folder and prints the saved file. The title goes through the
// --replace-in-metadata title replacements first, as yt-dlp's does (Python's re.sub; here ECMAScript
// regular expressions, with a leading "(?i)" for a case-blind one). With -x it runs ffmpeg.exe from
// --ffmpeg-location or from its own folder, as yt-dlp does for the MP3, and waits for it.
//
// The link's query drives it: title=T (the video's title, default "clip"), id=I (its id, which names the
// file through "%(title,id)" where the title is empty, default "stand-in"), seconds=S (how long the
// download or the listing takes, default 0), convert_seconds=S (how long ffmpeg.exe works),
// fail=TEXT (fails with "ERROR: TEXT"), entries=N (a listing's length, default 2).
// Several links download one after another, as in yt-dlp; one that is no link fails at once with
// yt-dlp's error that quotes it. Before each download it prints a "before_dl:" --print template as it is
// and runs an "--exec before_dl:" command through the shell (cmd.exe, with %(autonumber)s filled in), as
// yt-dlp does: no handle of its own is passed on.
//
// For the process tests it also has plain modes:
//   lines     prints "one\ntw", waits, then "o\r\nthree"
//   noise     4,000 lines on standard error, then "ERROR: the last word", "out", exit code 3
//   tree      starts two copies of itself that sleep, prints their process ids, and waits
//   sleep S   sleeps S seconds (what ffmpeg.exe is asked to do)
// The version it reports is the one in a last line "stand-in-version=V" appended to its own file (a
// Windows program may carry data after its image), else PELLIVANT_STAND_IN_VERSION, else 2025.06.30: so
// copies of one build make distinct releases. A version of "hang" makes --version do what "tree" does.
// From version 2025.11.12 on, --help offers --js-runtimes, as yt-dlp's releases do.
// PELLIVANT_STAND_IN_SLOW_START=S makes --version and --help answer after S seconds, as a one-file
// yt-dlp.exe does when an antivirus scans its start.
// PELLIVANT_STAND_IN_LOG names a file that gets one line per call: the arguments, separated by tabs.
// PELLIVANT_STAND_IN_PATHS names a file that gets the full path of every file it works on, one a line.
// PELLIVANT_STAND_IN_DOWNLOADS names a file that gets "begin TITLE" when a download begins (after the
// --exec before_dl: command) and "end TITLE" once its file is in place, from every copy that runs.
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <io.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

namespace {

int run_through_shell(const std::string& command);

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size);
    return result;
}

void out(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void err(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::wstring own_path()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path;
}

std::wstring folder_of(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::wstring quoted(const std::wstring& argument)
{
    return L"\"" + argument + L"\"";
}

// Starts program with arguments (already quoted) and returns its process handle.
HANDLE start(const std::wstring& program, const std::wstring& arguments, DWORD* pid = nullptr)
{
    std::wstring command = quoted(program) + L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    if (pid)
        *pid = info.dwProcessId;
    return info.hProcess;
}

std::string json_string(const std::string& text)
{
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            result += escaped;
        } else {
            result += c;
        }
    }
    return result + "\"";
}

std::string percent_decoded(const std::string& text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            result += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            result += text[i] == '+' ? ' ' : text[i];
        }
    }
    return result;
}

std::string query_value(const std::string& url, const std::string& name, const std::string& fallback = {})
{
    const std::size_t query = url.find('?');
    if (query == std::string::npos)
        return fallback;
    std::size_t at = query + 1;
    while (at < url.size()) {
        std::size_t end = url.find('&', at);
        if (end == std::string::npos)
            end = url.size();
        const std::string pair = url.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name)
            return equals == std::string::npos ? std::string() : percent_decoded(pair.substr(equals + 1));
        at = end + 1;
    }
    return fallback;
}

// The title cut to at most budget bytes of UTF-8, on a character boundary, as yt-dlp's "%(title).NB" does.
std::string cut_to_bytes(const std::string& text, std::size_t budget)
{
    if (text.size() <= budget)
        return text;
    std::size_t end = budget;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// yt-dlp's count of the videos this process downloaded, for %(autonumber)s.
int downloads = 0;

// Fills yt-dlp's output template for the fields the program uses: %(title)s, %(title).NB, %(ext)s,
// %(autonumber)s, and %(title,id) for either form, which is the id where the title is empty.
std::string file_name(std::string name_template, const std::string& title, const std::string& id,
                      const std::string& ext)
{
    std::string result;
    for (std::size_t i = 0; i < name_template.size();) {
        if (name_template.compare(i, 14, "%(autonumber)s") == 0) {
            const std::string number = std::to_string(downloads);
            result += std::string(number.size() < 5 ? 5 - number.size() : 0, '0') + number;
            i += 14;
            continue;
        }
        const bool or_id = name_template.compare(i, 11, "%(title,id)") == 0;
        if (or_id || name_template.compare(i, 8, "%(title)") == 0) {
            std::size_t at = i + (or_id ? 11 : 8);
            const std::string& value = or_id && title.empty() ? id : title;
            if (name_template.compare(at, 1, "s") == 0) {
                result += value;
                i = at + 1;
                continue;
            }
            if (name_template.compare(at, 1, ".") == 0) {
                std::size_t digits = at + 1;
                while (digits < name_template.size() &&
                       std::isdigit(static_cast<unsigned char>(name_template[digits])))
                    ++digits;
                if (name_template.compare(digits, 1, "B") == 0) {
                    result += cut_to_bytes(value, std::stoul(name_template.substr(at + 1, digits - at - 1)));
                    i = digits + 1;
                    continue;
                }
            }
        }
        if (name_template.compare(i, 7, "%(ext)s") == 0) {
            result += ext;
            i += 7;
            continue;
        }
        result += name_template[i++];
    }
    return result;
}

std::string own_version()
{
    std::ifstream file(std::filesystem::path(own_path()), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string bytes = content.str();
    const std::string marker = "\nstand-in-version=";
    const std::size_t at = bytes.rfind(marker);
    if (at != std::string::npos && bytes.size() - at < 64) {
        std::string version = bytes.substr(at + marker.size());
        while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
            version.pop_back();
        return version;
    }
    const char* variable = std::getenv("PELLIVANT_STAND_IN_VERSION");
    return variable ? variable : "2025.06.30";
}

// Adds line to the file the environment variable names, if it names one. Each line is one write to a
// file opened for appending, so lines of copies that run at once never mix.
void append_line(const wchar_t* variable, const std::string& line)
{
    const DWORD size = GetEnvironmentVariableW(variable, nullptr, 0);
    if (size == 0)
        return;
    std::wstring record(size, L'\0');
    record.resize(GetEnvironmentVariableW(variable, record.data(), size));
    const std::string text = line + "\n";
    if (FILE* file = _wfopen(record.c_str(), L"ab")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

void log_call(int argc, wchar_t** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? "\t" : "") + utf8(argv[i]);
    append_line(L"PELLIVANT_STAND_IN_LOG", line);
}

// Adds the full path of a file it works on to the file PELLIVANT_STAND_IN_PATHS names.
void record_working_path(const std::wstring& name)
{
    std::wstring full(32768, L'\0');
    full.resize(GetFullPathNameW(name.c_str(), DWORD(full.size()), full.data(), nullptr));
    append_line(L"PELLIVANT_STAND_IN_PATHS", utf8(full));
}

int tree()
{
    const std::wstring self = own_path();
    std::vector<HANDLE> children;
    for (int i = 0; i < 2; ++i) {
        DWORD pid = 0;
        if (HANDLE child = start(self, L"sleep 300", &pid)) {
            children.push_back(child);
            out(std::to_string(pid) + "\n");
        }
    }
    WaitForMultipleObjects(DWORD(children.size()), children.data(), TRUE, INFINITE);
    return 0;
}

int noise()
{
    for (int i = 0; i < 4000; ++i)
        err("noise line " + std::to_string(i) + " .....................................................\n");
    err("ERROR: the last word\n");
    out("out\n");
    return 3;
}

int listing(const std::string& url)
{
    Sleep(DWORD(std::stod(query_value(url, "seconds", "0")) * 1000));
    const int count = std::stoi(query_value(url, "entries", "2"));
    std::string entries;
    for (int n = 1; n <= count; ++n) {
        entries += (n > 1 ? "," : "") + std::string("{\"_type\":\"url\",\"url\":") +
                   json_string("https://www.youtube.com/watch?v=standin" + std::to_string(n)) +
                   ",\"title\":" + json_string("Video " + std::to_string(n)) + "}";
    }
    out("{\"_type\":\"playlist\",\"title\":" + json_string(query_value(url, "title", "List")) +
        ",\"entries\":[" + entries + "]}\n");
    return 0;
}

int download(const std::vector<std::string>& args, const std::string& url)
{
    std::string name_template = "%(title)s [%(id)s].%(ext)s", progress_template, print_template, audio_format,
                before_print, before_exec;
    std::wstring ffmpeg_folder = folder_of(own_path());
    std::vector<std::pair<std::string, std::string>> title_replacements;
    bool audio = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "-o" && has_value)
            name_template = args[++i];
        else if (arg == "--progress-template" && has_value)
            progress_template = args[++i];
        else if (arg == "--print" && has_value && args[i + 1].rfind("before_dl:", 0) == 0)
            before_print = args[++i].substr(10);
        else if (arg == "--print" && has_value)
            print_template = args[++i];
        else if (arg == "--exec" && has_value && args[i + 1].rfind("before_dl:", 0) == 0)
            before_exec = args[++i].substr(10);
        else if (arg == "--audio-format" && has_value)
            audio_format = args[++i];
        else if (arg == "--ffmpeg-location" && has_value)
            ffmpeg_folder = wide(args[++i]);
        else if (arg == "--replace-in-metadata" && i + 3 < args.size()) {
            if (args[i + 1] == "title")
                title_replacements.emplace_back(args[i + 2], args[i + 3]);
            i += 3;
        } else if (arg == "-x")
            audio = true;
        else if (arg == "--")
            break;
    }
    const std::string failure = query_value(url, "fail");
    if (!failure.empty()) {
        err("ERROR: " + failure + "\n");
        return 1;
    }
    std::wstring wide_title = wide(query_value(url, "title", "clip"));
    for (const auto& [pattern, replacement] : title_replacements) {
        std::wstring expression = wide(pattern);
        auto flags = std::regex_constants::ECMAScript;
        if (expression.rfind(L"(?i)", 0) == 0) {
            expression.erase(0, 4);
            flags |= std::regex_constants::icase;
        }
        // Taken as it is: a "$" would start a group reference.
        std::wstring literal;
        for (const wchar_t c : wide(replacement))
            literal += c == L'$' ? std::wstring(L"$$") : std::wstring(1, c);
        wide_title = std::regex_replace(wide_title, std::wregex(expression, flags), literal);
    }
    const std::string title = utf8(wide_title);
    ++downloads;
    const std::string ext = audio ? (audio_format.empty() ? "mp3" : audio_format) : "mp4";
    const std::string name = file_name(name_template, title, query_value(url, "id", "stand-in"), ext);
    if (!before_print.empty())
        out(before_print + "\r\n");
    if (!before_exec.empty()) {
        const std::string field = "%(autonumber)s";
        if (const std::size_t at = before_exec.find(field); at != std::string::npos)
            before_exec.replace(at, field.size(), std::to_string(downloads));
        std::fflush(stdout);
        if (const int status = run_through_shell(before_exec); status != 0) {
            err("ERROR: Postprocessing: Command returned error code " + std::to_string(status) + "\n");
            return 1;
        }
    }
    append_line(L"PELLIVANT_STAND_IN_DOWNLOADS", "begin " + title);
    // The partial file is there from the start, as yt-dlp's is.
    const std::wstring wide_name = wide(name);
    // yt-dlp makes the folders its name template names.
    if (const std::filesystem::path parent = std::filesystem::path(wide_name).parent_path();
        !parent.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
    }
    const std::wstring partial = wide_name + L".part";
    record_working_path(partial);
    FILE* file = _wfopen(partial.c_str(), L"wb");
    if (!file) {
        err("ERROR: unable to open for writing: " + name + "\r\n");
        return 1;
    }
    const double seconds = std::stod(query_value(url, "seconds", "0"));
    const int steps = 5;
    const std::string progress_prefix = "download:";
    std::string progress_line = progress_template.rfind(progress_prefix, 0) == 0
                                    ? progress_template.substr(progress_prefix.size())
                                    : std::string();
    for (int step = 1; step <= steps; ++step) {
        if (!progress_line.empty()) {
            std::string line = progress_line;
            const std::string field = "%(progress)j";
            const std::string report =
                "{\"status\":\"downloading\",\"downloaded_bytes\":" + std::to_string(step * 1000) +
                ",\"total_bytes\":" + std::to_string(steps * 1000) +
                ",\"speed\":1000.0,\"eta\":" + std::to_string(steps - step) + "}";
            if (const std::size_t at = line.find(field); at != std::string::npos)
                line.replace(at, field.size(), report);
            out(line + "\r\n");
        }
        Sleep(DWORD(seconds * 1000 / steps));
    }
    if (!progress_line.empty()) {
        std::string line = progress_line;
        const std::string field = "%(progress)j";
        if (const std::size_t at = line.find(field); at != std::string::npos)
            line.replace(at, field.size(),
                         "{\"status\":\"finished\",\"downloaded_bytes\":" + std::to_string(steps * 1000) +
                             ",\"total_bytes\":" + std::to_string(steps * 1000) + "}");
        out(line + "\r\n");
    }
    const std::string content = "stand-in media for " + url + "\n";
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    if (audio) {
        const std::wstring ffmpeg = ffmpeg_folder + L"\\ffmpeg.exe";
        HANDLE conversion = start(ffmpeg, L"sleep " + wide(query_value(url, "convert_seconds", "0")));
        if (!conversion) {
            err("ERROR: Postprocessing: ffmpeg not found. Please install or provide the path using "
                "--ffmpeg-location\n");
            return 1;
        }
        WaitForSingleObject(conversion, INFINITE);
        CloseHandle(conversion);
    }
    if (!MoveFileExW(partial.c_str(), wide_name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        err("ERROR: unable to rename file: " + name + "\n");
        return 1;
    }
    append_line(L"PELLIVANT_STAND_IN_DOWNLOADS", "end " + title);
    const std::string print_prefix = "after_move:";
    if (print_template.rfind(print_prefix, 0) == 0) {
        std::wstring full(32768, L'\0');
        full.resize(GetFullPathNameW(wide_name.c_str(), DWORD(full.size()), full.data(), nullptr));
        std::string line = print_template.substr(print_prefix.size());
        const std::string field = "%(.{filepath,webpage_url})j";
        if (const std::size_t at = line.find(field); at != std::string::npos)
            line.replace(at, field.size(),
                         "{\"filepath\":" + json_string(utf8(full)) + ",\"webpage_url\":" + json_string(url) +
                             "}");
        out(line + "\r\n");
    }
    return 0;
}

// Each link of links in turn, as yt-dlp takes several.
int download_all(const std::vector<std::string>& args, const std::vector<std::string>& links)
{
    int status = 0;
    for (const std::string& link : links) {
        if (link.find("://") == std::string::npos) {
            err("ERROR: [generic] '" + link +
                "' is not a valid URL. Set --default-search \"ytsearch\" (or run  "
                "yt-dlp \"ytsearch:" +
                link + "\" ) to search YouTube\n");
            status = 1;
        } else if (download(args, link) != 0) {
            status = 1;
        }
    }
    return status;
}

// Runs command as yt-dlp runs an --exec command on Windows: CPython's Popen with shell=True (yt-dlp
// 2026: its own Popen with these cmd.exe switches) calls CreateProcessW on "%ComSpec% /c ..." without
// inheriting handles and without STARTF_USESTDHANDLES, the window hidden; so the shell gets no pipe
// of this process, only what Windows gives a console program of its own accord.
int run_through_shell(const std::string& command)
{
    wchar_t comspec[MAX_PATH] = L"cmd.exe";
    GetEnvironmentVariableW(L"ComSpec", comspec, MAX_PATH);
    std::wstring line =
        std::wstring(L"\"") + comspec + L"\" /Q /S /D /V:OFF /E:ON /C \"" + wide(command) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(status);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Line ends written as they are; a download's lines end in "\r\n" as Python's do on Windows.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    log_call(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(utf8(argv[i]));
    const std::string mode = args.empty() ? std::string() : args[0];
    if (mode == "sleep") {
        Sleep(DWORD(std::stod(args.size() > 1 ? args[1] : "0") * 1000));
        return 0;
    }
    if (mode == "lines") {
        out("one\ntw");
        Sleep(300);
        out("o\r\nthree");
        return 0;
    }
    if (mode == "noise")
        return noise();
    if (mode == "tree")
        return tree();
    for (const std::string& arg : args) {
        if (arg != "--version" && arg != "--help")
            continue;
        if (const char* slow_start = std::getenv("PELLIVANT_STAND_IN_SLOW_START"))
            Sleep(DWORD(std::stod(slow_start) * 1000));
        const std::string version = own_version();
        if (arg == "--version") {
            // A release whose --version never answers, and whose children outlive it unless ended too.
            if (version == "hang")
                return tree();
            out(version + "\n");
            return 0;
        }
        out("Usage: yt-dlp [OPTIONS] URL [URL...]\n\nOptions:\n  -h, --help  Print this help text and "
            "exit\n");
        // Versions are dates with zero-padded parts: they sort as text.
        if (!version.empty() && std::isdigit(static_cast<unsigned char>(version[0])) &&
            version >= "2025.11.12")
            out("    --js-runtimes RUNTIME[:PATH]    Additional JavaScript runtime to enable\n");
        return 0;
    }
    std::vector<std::string> links;
    bool listing_call = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--flat-playlist")
            listing_call = true;
        if (args[i] == "--") {
            links.assign(args.begin() + std::ptrdiff_t(i) + 1, args.end());
            break;
        }
    }
    if (links.empty()) {
        err("Usage: yt-dlp [OPTIONS] URL [URL...]\n\nyt-dlp: error: You must provide at least one URL.\n");
        return 2;
    }
    if (listing_call)
        return listing(links.front());
    return links.size() == 1 ? download(args, links.front()) : download_all(args, links);
}
