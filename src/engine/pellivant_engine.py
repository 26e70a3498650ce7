"""Pellivant's long-lived media engine: loads yt_dlp once and runs yt-dlp's own command lines in it.

Started as `PYTHON pellivant_engine.py LAUNCHER`, where PYTHON is the interpreter that runs the
user's yt-dlp launcher and LAUNCHER its path. The engine loads the yt_dlp package that the launcher
itself runs: a single-file release is a zip archive that holds it, and a launcher script (Debian's,
pip's, one that sets up its own module path) is run for its imports without calling yt-dlp's main.
The program compares the version the engine reports with the launcher's own `--version`.

Protocol: UTF-8 JSON objects, one per line; the program writes requests on standard input, the
engine answers on standard output and writes nothing else there.

  engine, once at start:
    {"event": "hello", "yt_dlp": true, "version": "2023.03.04", "python": "3.11.2", "js_runtimes": false}
    {"event": "hello", "yt_dlp": false, "error": "No module named 'yt_dlp'"}   (then it exits)
    "js_runtimes" tells whether yt-dlp's own parser takes --js-runtimes; it is left out when the
    parser cannot tell.

  program, any number of requests, each with its own id:
    {"id": 7, "op": "run", "args": ["--ignore-config", ..., "--", "LINK"], "folder": "/abs/folder"}
        yt-dlp's command line exactly as the per-call form passes it to a yt-dlp process; yt-dlp's
        own parser (yt_dlp.parse_options) turns it into options. "folder" is the video's work folder that
        the program made: it is entered for the run (never through a link), so yt-dlp never sees it
        (it would expand $NAME, ~ and %(...)s in it), and left for the root folder afterwards; without
        a folder the run writes no files (a listing). Runs with a folder take turns; runs without
        one go on beside them.
    {"id": 8, "op": "prefetch", "args": [... as for run ...]}
        extracts the link's information without choosing formats or downloading, and keeps it for a
        few minutes: a later run of the same link continues from it, and a run that comes while the
        extraction is under way waits for it instead of extracting the link a second time.
    {"id": 10, "op": "ping"}
        answered at once with "done": the program asks when it has heard nothing for a long while.
    {"id": 9, "op": "forget"}
        drops every kept information. A run that fails drops the information of its own link, so
        that the next run extracts it afresh (the stream links in it may be what failed).

  engine, for a request:
    {"id": 7, "event": "progress", "report": {...}}   yt-dlp's progress report: the first of a
                                                      download, then at most one each 50 ms, and
                                                      every change of status ("finished")
    {"id": 7, "event": "line", "line": "..."}         what the yt-dlp program would print on stdout
    {"id": 7, "event": "extracted", "ms": 412}         how long extracting the link's information took
                                                      (in a run that continued from a look-ahead,
                                                      how long the look-ahead's extraction took)
    {"id": 7, "event": "done", "ok": true}
    {"id": 7, "event": "done", "ok": false, "errors": ["ERROR: ...", ...]}

A report is yt-dlp's progress dictionary without "info_dict"; values that JSON cannot carry become
null. "errors" holds yt-dlp's error messages as it gives them. No configuration file is read: the
command lines carry --ignore-config, and the link always comes after "--".

When standard input closes, an idle engine exits; a busy one kills its process group, which holds
the FFmpeg processes it started, because the program is gone.
"""

import copy
import functools
import json
import math
import os
import pathlib
import queue
import runpy
import signal
import sys
import tempfile
import threading
import time
import zipfile

protocol_out = None
write_lock = threading.Lock()
# Runs with a folder change the working directory: one at a time.
folder_lock = threading.Lock()
running = set()
running_lock = threading.Lock()
# Set once the first request has come: the warm-up then leaves yt-dlp to it.
requested = threading.Event()

# The service's stream links expire; kept information older than this is extracted again.
PREFETCH_LIFETIME = 4 * 60
# Seconds between two progress reports of a download that the program is sent.
PROGRESS_INTERVAL = 0.05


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


# A launcher that hands over to another program (some installers write one that runs
# `python -m yt_dlp` with os.execv) would replace the helper itself: such a yt-dlp cannot be loaded here.
EXEC_FUNCTIONS = ('execl', 'execle', 'execlp', 'execlpe', 'execv', 'execve', 'execvp', 'execvpe')


class HandsOver(Exception):
    pass


def hand_over(*args, **kwargs):
    raise HandsOver('the yt-dlp launcher starts another program in its place (os.exec), so its yt-dlp '
                    'cannot be loaded as a library')


def load_yt_dlp(launcher):
    """The yt_dlp package that the launcher runs, and its version; or None and why not."""
    try:
        if launcher and os.path.isfile(launcher) and zipfile.is_zipfile(launcher):
            sys.path.insert(0, launcher)
        elif launcher and os.path.isfile(launcher):
            # The launcher's own imports and path set-up, under a name that keeps its main from
            # running; one without that guard just prints its version and exits here.
            saved_argv = sys.argv
            sys.argv = [launcher, '--version']
            saved_execs = {name: getattr(os, name) for name in EXEC_FUNCTIONS if hasattr(os, name)}
            for name in saved_execs:
                setattr(os, name, hand_over)
            try:
                runpy.run_path(launcher, run_name='pellivant_launcher')
            except SystemExit:
                pass
            finally:
                sys.argv = saved_argv
                for name, function in saved_execs.items():
                    setattr(os, name, function)
        import yt_dlp
        from yt_dlp.version import __version__
    except BaseException as error:  # a broken installation raises more than ImportError
        return None, '%s: %s' % (type(error).__name__, error)
    return yt_dlp, __version__


class ErrorCollector:
    """yt-dlp's logger for one run: keeps the error messages, drops the rest."""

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
    """Makes the new YoutubeDL of every run cheap to build.

    Each run gets a YoutubeDL of its own, but two parts of building one are the same for every run
    of this process and cost about 50 ms each time: loading the system's TLS certificates and
    ordering some 1,800 extractor classes. Both are built once and handed to each new instance.
    yt-dlp 2023 builds its TLS context in YoutubeDL.make_HTTPS_handler; later releases build it in
    their networking layer's make_ssl_context. Where yt_dlp lacks these interfaces, instances are
    built the ordinary way.
    """

    TLS_PARAMS = ('nocheckcertificate', 'legacyserverconnect', 'compat_opts', 'client_certificate',
                  'client_certificate_key', 'client_certificate_password')

    def __init__(self, yt_dlp):
        self.yt_dlp = yt_dlp
        self.extractors = None
        self.extractors_lock = threading.Lock()
        self.tls_contexts = {}
        ydl_module = sys.modules.get('yt_dlp.YoutubeDL')
        utils = sys.modules.get('yt_dlp.utils')
        self.make_https_handler = getattr(ydl_module, 'make_HTTPS_handler', None)
        self.https_handler_class = getattr(utils, 'YoutubeDLHTTPSHandler', None)
        if self.make_https_handler and self.https_handler_class:
            ydl_module.make_HTTPS_handler = self.https_handler
        else:
            self.cache_ssl_contexts()

    def https_handler(self, params, **kwargs):
        key = tuple(repr(params.get(name)) for name in self.TLS_PARAMS)
        context = self.tls_contexts.get(key)
        if context is not None:
            return self.https_handler_class(params, context=context, **kwargs)
        handler = self.make_https_handler(params, **kwargs)
        if getattr(handler, '_context', None) is not None:
            self.tls_contexts[key] = handler._context
        return handler

    def cache_ssl_contexts(self):
        """Newer yt-dlp: every request handler calls make_ssl_context, which loads the certificates
        again. A context is only read once made, so one per set of arguments serves every run."""
        try:
            import importlib
            helper = importlib.import_module('yt_dlp.networking._helper')
        except ImportError:
            return
        make = getattr(helper, 'make_ssl_context', None)
        if make is None:
            return
        cache, lock = {}, threading.Lock()

        @functools.wraps(make)
        def cached(*args, **kwargs):
            try:
                key = repr((args, sorted(kwargs.items())))
            except Exception:
                return make(*args, **kwargs)
            with lock:
                if key not in cache:
                    cache[key] = make(*args, **kwargs)
                return cache[key]

        helper.make_ssl_context = cached
        for name, module in list(sys.modules.items()):
            if name.startswith('yt_dlp.networking') and getattr(module, 'make_ssl_context', None) is make:
                module.make_ssl_context = cached

    def new(self, opts):
        with self.extractors_lock:
            extractors = self.extractors
            if extractors is None:
                ydl = self.yt_dlp.YoutubeDL(opts)
                known = getattr(ydl, '_ies', None)
                # Shared with later instances only where it is a table of classes.
                known = known if isinstance(known, dict) else {}
                classes = all(isinstance(extractor, type) for extractor in known.values())
                self.extractors = dict(known) if classes else {}
                return ydl
        if not extractors:
            return self.yt_dlp.YoutubeDL(opts)
        ydl = self.yt_dlp.YoutubeDL(opts, auto_init=False)
        # What add_info_extractor does for each class, some 1,800 calls, in one step.
        ydl._ies.update(extractors)
        return ydl


class Prefetched:
    """Information extracted ahead of its run, by link, with the time it was extracted. A run
    continues from a copy: yt-dlp changes the information as it processes it."""

    KEPT = 4

    def __init__(self):
        self.lock = threading.Lock()
        self.infos = {}
        # The links whose look-ahead is under way.
        self.extracting = {}
        # Counts the clears, so that an extraction still under way at a clear keeps nothing.
        self.generation = 0

    def put(self, url, info, extraction_ms, generation):
        with self.lock:
            if generation != self.generation:
                return
            self.infos.pop(url, None)
            self.infos[url] = (time.monotonic(), info, extraction_ms)
            while len(self.infos) > self.KEPT:
                del self.infos[next(iter(self.infos))]

    def begin(self, url):
        """Marks url's extraction as under way; returns what end() needs."""
        with self.lock:
            under_way = {'done': threading.Event(), 'errors': None}
            self.extracting[url] = under_way
            return self.generation, under_way

    def end(self, url, under_way, errors):
        with self.lock:
            if self.extracting.get(url) is under_way:
                del self.extracting[url]
        under_way['errors'] = errors
        under_way['done'].set()

    def take(self, url):
        """A copy of url's information, or None; the errors of a look-ahead that this call waited for
        and that failed, so that its run reports them rather than trying the same page again; and how
        long extracting the information took."""
        with self.lock:
            under_way = self.extracting.get(url)
        if under_way is not None:
            under_way['done'].wait()
            if under_way['errors']:
                return None, under_way['errors'], None
        with self.lock:
            entry = self.infos.get(url)
        if entry is None or time.monotonic() - entry[0] > PREFETCH_LIFETIME:
            return None, None, None
        return copy.deepcopy(entry[1]), None, entry[2]

    def drop(self, url):
        with self.lock:
            self.infos.pop(url, None)

    def clear(self):
        with self.lock:
            self.infos.clear()
            self.generation += 1


class ParsedOptions:
    """yt-dlp's parser takes about 3 ms a run, and a batch sends the same command line for every
    video but for its link and its name template (each video has a work folder of its own). The
    options of such a command line are parsed once and copied for each run, with the run's own
    template put in where the parser put the first one. A command line whose template the parser
    does not keep in that form is parsed every time."""

    KEPT = 8

    def __init__(self):
        self.lock = threading.Lock()
        self.parsed = {}

    def get(self, yt_dlp, args):
        """The options of the command line args and its links, as yt_dlp.parse_options gives them."""
        try:
            template_at = args.index('-o') + 1
            links_at = args.index('--') + 1
            template = args[template_at]
        except (ValueError, IndexError):
            template_at = None
        if template_at is None or template_at >= links_at:
            parsed = yt_dlp.parse_options(args)
            return dict(parsed.ydl_opts), list(parsed.urls)
        key = tuple(args[:template_at] + args[template_at + 1:links_at])
        links = args[links_at:]
        with self.lock:
            kept = self.parsed.get(key)
        if kept is not None:
            opts = fresh_containers(kept)
            opts['outtmpl'] = {'default': template}
            return opts, links
        parsed = yt_dlp.parse_options(args)
        opts, urls = parsed.ydl_opts, list(parsed.urls)
        if opts.get('outtmpl') == {'default': template} and urls == links:
            with self.lock:
                self.parsed[key] = fresh_containers(opts)
                while len(self.parsed) > self.KEPT:
                    del self.parsed[next(iter(self.parsed))]
        return dict(opts), urls


def fresh_containers(value):
    """value with every dict, list, tuple and set in it made anew and everything else shared: a
    YoutubeDL changes the containers of its options, and some values (yt-dlp's own callables among
    them) are known by their identity, so a deep copy would break them."""
    if isinstance(value, dict):
        return {key: fresh_containers(item) for key, item in value.items()}
    if isinstance(value, list):
        return [fresh_containers(item) for item in value]
    if isinstance(value, tuple):
        return tuple(fresh_containers(item) for item in value)
    if isinstance(value, set):
        return set(value)
    return value


parsed_options = ParsedOptions()


def options_for(yt_dlp, args, request_id, collector):
    opts, urls = parsed_options.get(yt_dlp, args)
    opts.pop('_warnings', None)
    opts.pop('_deprecation_warnings', None)

    last_sent = None

    def report_progress(report):
        nonlocal last_sent
        # yt-dlp reports after every block it reads, hundreds of times a second on a fast line; the
        # program shows a few a second. The first report of a download and every change of status
        # (finished, error) always go.
        now = time.monotonic()
        downloading = report.get('status') == 'downloading'
        if downloading and last_sent is not None and now - last_sent < PROGRESS_INTERVAL:
            return
        last_sent = now if downloading else None
        report = {key: value for key, value in report.items() if key != 'info_dict'}
        send({'id': request_id, 'event': 'progress', 'report': report})

    opts['progress_hooks'] = list(opts.get('progress_hooks') or []) + [report_progress]
    opts['logger'] = collector
    opts['no_color'] = True
    return opts, urls


def forward_stdout(ydl, request_id):
    """What yt-dlp prints on stdout (--print, -J) becomes line events of this request."""
    def to_stdout(message, *args, **kwargs):
        for line in str(message).split('\n'):
            send({'id': request_id, 'event': 'line', 'line': line})
    ydl.to_stdout = to_stdout


def continue_from(ydl, info):
    """Downloads from information extracted earlier, as yt-dlp's --load-info-json does."""
    handled = getattr(type(ydl), '_handle_extraction_exceptions', None)
    process = (lambda self, data: self.process_ie_result(data, download=True))
    if handled is not None:
        process = handled(process)
    wrapper = getattr(ydl, '_YoutubeDL__download_wrapper', None)
    if wrapper is not None:
        wrapper(lambda data: process(ydl, data))(info)
    else:
        process(ydl, info)
    return getattr(ydl, '_download_retcode', 0)


def timed_extraction(ydl, url, request_id):
    """The link's information and how long extracting it took, which the request is told: the
    program looks ahead only where that is long, and the time from a request to its first progress
    report also holds the wait for the engine to get ready."""
    started = time.monotonic()
    info = ydl.extract_info(url, download=False, process=False)
    extraction_ms = round((time.monotonic() - started) * 1000)
    send({'id': request_id, 'event': 'extracted', 'ms': extraction_ms})
    return info, extraction_ms


def enter_work_folder(folder):
    """Enters the video's work folder, which the program made for this run: never through a link, and
    only a folder of this user's own, so that yt-dlp writes nothing anywhere else."""
    flags = os.O_RDONLY | getattr(os, 'O_DIRECTORY', 0) | getattr(os, 'O_NOFOLLOW', 0)
    fd = os.open(folder, flags)
    try:
        if hasattr(os, 'getuid'):
            status = os.fstat(fd)
            if status.st_uid != os.geteuid():
                raise OSError(0, 'it is not a folder of this user\'s own')
        if os.chdir in os.supports_fd:
            os.chdir(fd)
        else:
            os.chdir(folder)
    finally:
        os.close(fd)


def leave_work_folder():
    """A helper kept in a save folder would keep its disk busy (a USB stick could not be ejected) and
    the work folder from being removed."""
    try:
        os.chdir(os.path.abspath(os.sep))
    except OSError:
        pass


def run(yt_dlp, instances, prefetched, request):
    request_id = request.get('id')
    args, folder = request.get('args'), request.get('folder')
    if not isinstance(args, list) or not all(isinstance(arg, str) for arg in args):
        return ['the request has no command line']
    if folder is not None and (not isinstance(folder, str) or not os.path.isabs(folder)):
        return ['the save folder must be an absolute path']
    collector = ErrorCollector()
    try:
        opts, urls = options_for(yt_dlp, args, request_id, collector)
    except BaseException as error:  # the parser exits on options it rejects
        return ['ERROR: %s' % (str(error) or type(error).__name__)]
    if len(urls) != 1:
        return ['the request must name one link']
    url = urls[0]

    def work():
        with instances.new(opts) as ydl:
            forward_stdout(ydl, request_id)
            if 'dump_single_json' in opts and opts['dump_single_json']:
                return ydl.download([url])  # a listing: yt-dlp prints the document itself
            # Extraction and download apart, as yt-dlp's --load-info-json does, so that a run can
            # continue from its look-ahead's information.
            info, errors, extraction_ms = prefetched.take(url)
            if errors:
                collector.errors.extend(errors)
                return 1
            if info is None:
                info, extraction_ms = timed_extraction(ydl, url, request_id)
                if not info:
                    return getattr(ydl, '_download_retcode', 1) or 1
            else:
                # The look-ahead's measure: where extracting is quick, the program stops looking ahead.
                send({'id': request_id, 'event': 'extracted', 'ms': extraction_ms})
            return continue_from(ydl, info)

    try:
        if folder is None:
            result = work()
        else:
            with folder_lock:
                try:
                    enter_work_folder(folder)
                except OSError as error:
                    return ['cannot enter the work folder %s: %s' % (folder, error.strerror or error)]
                try:
                    result = work()
                finally:
                    leave_work_folder()
    except Exception as error:  # without ignore-errors, yt-dlp raises what it met
        prefetched.drop(url)
        return collector.errors + ['ERROR: %s' % (str(error) or type(error).__name__)]
    if result != 0:
        prefetched.drop(url)
        return collector.errors or ['yt-dlp ended with status %s' % result]
    return []


def prefetch(yt_dlp, instances, prefetched, request):
    collector = ErrorCollector()
    try:
        opts, urls = options_for(yt_dlp, request.get('args') or [], request.get('id'), collector)
    except BaseException as error:
        return ['ERROR: %s' % (str(error) or type(error).__name__)]
    if len(urls) != 1:
        return ['the request must name one link']
    opts['progress_hooks'] = []
    generation, under_way = prefetched.begin(urls[0])
    errors = ['the look-ahead was cut short']
    try:
        with instances.new(opts) as ydl:
            info, extraction_ms = timed_extraction(ydl, urls[0], request.get('id'))
        if info:
            prefetched.put(urls[0], info, extraction_ms, generation)
            errors = []
        else:
            errors = collector.errors or ['nothing was found']
    except Exception as error:
        errors = collector.errors + ['ERROR: %s' % (str(error) or type(error).__name__)]
    finally:
        # Also when the extraction ends through SystemExit: a run waiting for it must go on.
        prefetched.end(urls[0], under_way, errors)
    return errors


def serve_request(yt_dlp, instances, prefetched, request):
    errors = ['the request ended without an answer']
    try:
        op = request.get('op')
        if op == 'run':
            errors = run(yt_dlp, instances, prefetched, request)
        elif op == 'prefetch':
            errors = prefetch(yt_dlp, instances, prefetched, request)
        elif op == 'forget':
            prefetched.clear()
            errors = []
        else:
            errors = ['not a request this helper knows']
    except BaseException as error:  # SystemExit or KeyboardInterrupt from library code ends this request only
        errors = ['ERROR: %s: %s' % (type(error).__name__, error)]
    finally:
        # The program waits for "done": it is sent whatever happened above.
        done = {'id': request.get('id'), 'event': 'done', 'ok': not errors}
        if errors:
            done['errors'] = errors
        with running_lock:
            running.discard(request.get('id'))
        send(done)


def warm_up(instances):
    """Gets yt-dlp ready for the first request while the program has not asked for anything yet:
    builds the first YoutubeDL, which loads the extractors and the TLS certificates, then has it look
    at a small page from a temporary file. That matches the link against every extractor and loads
    them all, as the first link of a run would otherwise do (about a second on two cores). The page
    holds no video, so its "Unsupported URL" is expected; nothing goes to the network."""
    try:
        with instances.new({'quiet': True, 'no_warnings': True, 'logger': ErrorCollector()}):
            pass
    except Exception:
        return  # the first request builds it again and reports what goes wrong
    if requested.is_set():
        return  # a request loads what it needs itself; the look would only compete with it
    try:
        with tempfile.TemporaryDirectory(prefix='pellivant-') as folder:
            page = os.path.join(folder, 'warm-up.html')
            with open(page, 'w', encoding='utf-8') as out:
                out.write('<!DOCTYPE html><html><head><title>warm-up</title></head><body></body></html>')
            opts = {'quiet': True, 'no_warnings': True, 'logger': ErrorCollector(), 'enable_file_urls': True}
            with instances.new(opts) as ydl:
                ydl.extract_info(pathlib.Path(page).as_uri(), download=False, process=False)
    except BaseException:  # whatever the look ends with, the helper carries on
        pass


class Workers:
    """The threads that serve requests. A thread whose request has ended waits for the next one: a
    new thread for every request made each video of a batch a few milliseconds slower, and a batch
    asks for one video after another. A request that comes while every thread is busy gets a new one."""

    KEPT = 4

    def __init__(self):
        self.lock = threading.Lock()
        self.idle = []

    def submit(self, job):
        with self.lock:
            mailbox = self.idle.pop() if self.idle else None
        if mailbox is None:
            mailbox = queue.SimpleQueue()
            threading.Thread(target=self.work, args=(mailbox,), daemon=True).start()
        mailbox.put(job)

    def work(self, mailbox):
        while True:
            job = mailbox.get()
            job()
            del job
            with self.lock:
                if len(self.idle) >= self.KEPT:
                    return
                self.idle.append(mailbox)


def serve(yt_dlp, protocol_in):
    instances = FreshInstances(yt_dlp)
    prefetched = Prefetched()
    workers = Workers()
    threading.Thread(target=warm_up, args=(instances,), daemon=True).start()
    for line in protocol_in:
        try:
            request = json.loads(line)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            send({'id': None, 'event': 'done', 'ok': False, 'errors': ['not a request']})
            continue
        if request.get('op') == 'ping':
            send({'id': request.get('id'), 'event': 'done', 'ok': True})
            continue
        requested.set()
        with running_lock:
            running.add(request.get('id'))
        workers.submit(functools.partial(serve_request, yt_dlp, instances, prefetched, request))
    # The program is gone: whatever still runs would write files nobody asked for any more.
    with running_lock:
        busy = bool(running)
    if busy:
        end_process_group()


def accepts_js_runtimes(yt_dlp):
    """Whether yt-dlp's parser takes --js-runtimes (which newer releases need for the service), or
    None when it cannot tell; the program would otherwise ask `yt-dlp --help`."""
    try:
        options = sys.modules.get('yt_dlp.options') or __import__('yt_dlp.options').options
        return bool(options.create_parser().has_option('--js-runtimes'))
    except Exception:
        return None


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
    hello = {'event': 'hello', 'yt_dlp': True, 'version': version_or_error, 'python': python_version}
    js_runtimes = accepts_js_runtimes(yt_dlp)
    if js_runtimes is not None:
        hello['js_runtimes'] = js_runtimes
    send(hello)
    serve(yt_dlp, protocol_in)


if __name__ == '__main__':
    main()
