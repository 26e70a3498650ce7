"""Pellivant's long-lived media engine: loads yt_dlp once and serves one download per request.

Started as `PYTHON pellivant_engine.py LAUNCHER`, where PYTHON is the interpreter that runs the
user's yt-dlp launcher and LAUNCHER its path (a single-file release is a zip archive that holds the
yt_dlp package, so it goes on sys.path).

Protocol: UTF-8 JSON objects, one per line; the program writes requests on standard input, the
engine answers on standard output and writes nothing else there.

  engine, once at start:
    {"event": "hello", "yt_dlp": true, "version": "2023.03.04", "python": "3.11.2"}
    {"event": "hello", "yt_dlp": false, "error": "No module named 'yt_dlp'"}   (then it exits)

  program, one request at a time:
    {"id": 7, "op": "download", "url": "LINK", "folder": "/absolute/folder",
     "template": "%(title)s.%(ext)s", "format": "EXPR", "extract_audio": false,
     "audio_format": "mp3", "audio_quality": "320",
     "ignore_errors": true, "no_warnings": true, "quiet": true}

  engine, for that request:
    {"id": 7, "event": "progress", "report": {...}}   any number of times
    {"id": 7, "event": "done", "ok": true}
    {"id": 7, "event": "done", "ok": false, "errors": ["ERROR: ...", ...]}

A report is yt-dlp's progress dictionary without "info_dict" ("status", "_percent_str",
"_speed_str", "_eta_str", ...); values that JSON cannot carry become null. "errors" holds yt-dlp's
error messages as it gives them; the program turns them into a description. The folder is entered
with chdir and never given to yt-dlp, which would expand $NAME, ~ and %(...)s in it. The link is
data for YoutubeDL.download, never options. No configuration file is read.

When standard input closes, an idle engine exits; a busy one kills its process group, which holds
the FFmpeg processes it started, because the program is gone.
"""

import json
import math
import os
import queue
import signal
import sys
import threading
import zipfile

protocol_out = None
write_lock = threading.Lock()
busy = threading.Event()


def plain(value, depth=0):
    """value in a form json.dumps accepts, anything it cannot carry as None."""
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if depth > 8:
        return None
    if isinstance(value, dict):
        return {str(key): plain(item, depth + 1) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(item, depth + 1) for item in value]
    return None


def end_process_group():
    if hasattr(os, 'killpg') and os.getpgrp() == os.getpid():
        os.killpg(os.getpgrp(), signal.SIGKILL)
    os._exit(1)


def send(message):
    # ASCII escapes carry even file names that are not valid UTF-8.
    line = json.dumps(plain(message), ensure_ascii=True, allow_nan=False) + '\n'
    with write_lock:
        try:
            protocol_out.write(line)
            protocol_out.flush()
        except OSError:  # the program is gone
            end_process_group()


def take_protocol_streams():
    """Private handles on the real stdin and stdout; everything else, FFmpeg included, sees stderr
    and an empty stdin, so no library output can break the protocol."""
    global protocol_out
    protocol_in = os.fdopen(os.dup(0), 'r', encoding='utf-8', errors='replace', newline='\n')
    protocol_out = os.fdopen(os.dup(1), 'w', encoding='utf-8', newline='\n')
    null_fd = os.open(os.devnull, os.O_RDONLY)
    os.dup2(null_fd, 0)
    os.close(null_fd)
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    return protocol_in


def read_requests(protocol_in, requests):
    for line in protocol_in:
        busy.set()
        requests.put(line)
    if busy.is_set():
        end_process_group()
    requests.put(None)


def load_yt_dlp(launcher):
    if launcher and os.path.isfile(launcher) and zipfile.is_zipfile(launcher):
        sys.path.insert(0, launcher)
    try:
        import yt_dlp
        from yt_dlp.version import __version__
    except Exception as error:  # a broken installation raises more than ImportError
        return None, '%s: %s' % (type(error).__name__, error)
    return yt_dlp, __version__


class ErrorCollector:
    """yt-dlp's logger for one download: keeps the error messages, drops the rest."""

    def __init__(self):
        self.errors = []

    def debug(self, message):
        pass

    def info(self, message):
        pass

    def warning(self, message):
        pass

    def error(self, message):
        self.errors.append(str(message))


class FreshInstances:
    """Makes the new YoutubeDL of every download cheap to build.

    Each download gets a YoutubeDL of its own, but two parts of building one are the same for every
    request of this process and cost about 50 ms each time: loading the system's TLS certificates
    and ordering some 1,800 extractor classes. Both are built once and handed to each new instance.
    Where yt_dlp lacks the interfaces this relies on, instances are built the ordinary way.
    """

    TLS_PARAMS = ('nocheckcertificate', 'legacyserverconnect', 'compat_opts', 'client_certificate',
                  'client_certificate_key', 'client_certificate_password')

    def __init__(self, yt_dlp):
        self.yt_dlp = yt_dlp
        self.extractors = None
        self.tls_contexts = {}
        ydl_module = sys.modules.get('yt_dlp.YoutubeDL')
        utils = sys.modules.get('yt_dlp.utils')
        self.make_https_handler = getattr(ydl_module, 'make_HTTPS_handler', None)
        self.https_handler_class = getattr(utils, 'YoutubeDLHTTPSHandler', None)
        if self.make_https_handler and self.https_handler_class:
            ydl_module.make_HTTPS_handler = self.https_handler

    def https_handler(self, params, **kwargs):
        key = tuple(repr(params.get(name)) for name in self.TLS_PARAMS)
        context = self.tls_contexts.get(key)
        if context is not None:
            return self.https_handler_class(params, context=context, **kwargs)
        handler = self.make_https_handler(params, **kwargs)
        if getattr(handler, '_context', None) is not None:
            self.tls_contexts[key] = handler._context
        return handler

    def new(self, opts):
        if self.extractors is None:
            ydl = self.yt_dlp.YoutubeDL(opts)
            extractors = getattr(ydl, '_ies', None)
            self.extractors = list(extractors.values()) if isinstance(extractors, dict) else []
            return ydl
        if not self.extractors:
            return self.yt_dlp.YoutubeDL(opts)
        ydl = self.yt_dlp.YoutubeDL(opts, auto_init=False)
        for extractor in self.extractors:
            ydl.add_info_extractor(extractor)
        return ydl


def download(yt_dlp, instances, request):
    request_id = request.get('id')
    url, folder = request.get('url'), request.get('folder')
    if not isinstance(url, str) or not url.strip():
        return ['the video has no link']
    if not isinstance(folder, str) or not os.path.isabs(folder):
        return ['the save folder must be an absolute path']
    try:
        os.chdir(folder)
    except OSError as error:
        return ['cannot enter the save folder %s: %s' % (folder, error.strerror or error)]

    def report_progress(report):
        report = {key: value for key, value in report.items() if key != 'info_dict'}
        send({'id': request_id, 'event': 'progress', 'report': report})

    collector = ErrorCollector()
    opts = {
        'format': request.get('format') or None,
        'outtmpl': request.get('template') or '%(title)s.%(ext)s',
        'ignoreerrors': bool(request.get('ignore_errors', True)),
        'no_warnings': bool(request.get('no_warnings', True)),
        'quiet': bool(request.get('quiet', True)),
        'no_color': True,
        'progress_hooks': [report_progress],
        'logger': collector,
    }
    if request.get('extract_audio'):
        opts['postprocessors'] = [{
            'key': 'FFmpegExtractAudio',
            'preferredcodec': request.get('audio_format') or 'mp3',
            'preferredquality': request.get('audio_quality') or '320',
        }]
    try:
        with instances.new(opts) as ydl:
            result = ydl.download([url])
    except Exception as error:  # without ignore-errors, yt-dlp raises what it met
        return collector.errors + ['ERROR: %s' % (str(error) or type(error).__name__)]
    if result != 0:
        return collector.errors or ['yt-dlp ended with status %s' % result]
    return []


def serve(yt_dlp, requests):
    instances = FreshInstances(yt_dlp)
    while True:
        line = requests.get()
        if line is None:
            return
        try:
            request = json.loads(line)
        except ValueError:
            request = None
        if not isinstance(request, dict) or request.get('op') != 'download':
            request_id = request.get('id') if isinstance(request, dict) else None
            done = {'id': request_id, 'event': 'done', 'ok': False, 'errors': ['not a download request']}
        else:
            errors = download(yt_dlp, instances, request)
            done = {'id': request.get('id'), 'event': 'done', 'ok': not errors}
            if errors:
                done['errors'] = errors
        # Cleared before answering: the program sends its next request only after this answer.
        busy.clear()
        send(done)


def main():
    # The program asks the kernel for SIGTERM when it dies: take FFmpeg along.
    signal.signal(signal.SIGTERM, lambda signum, frame: end_process_group())
    protocol_in = take_protocol_streams()
    launcher = sys.argv[1] if len(sys.argv) > 1 else ''
    yt_dlp, version_or_error = load_yt_dlp(launcher)
    python_version = '.'.join(str(part) for part in sys.version_info[:3])
    if yt_dlp is None:
        send({'event': 'hello', 'yt_dlp': False, 'error': version_or_error, 'python': python_version})
        return
    send({'event': 'hello', 'yt_dlp': True, 'version': version_or_error, 'python': python_version})
    requests = queue.Queue()
    threading.Thread(target=read_requests, args=(protocol_in, requests), daemon=True).start()
    serve(yt_dlp, requests)


if __name__ == '__main__':
    main()
