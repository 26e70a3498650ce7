#!/usr/bin/env python3
"""A local stand-in for the video service, for end-to-end tests. Standard library only.

Binds 127.0.0.1 on a free port, prints the port on the first line of standard output and serves
until its standard input closes. Query strings are ignored unless named below, so distinct query
strings make distinct links to the same file.

  /clip.mp4                 the 3-second fixture clip; with variant=K (also for /v/ and /slow/) the
                            clip is followed by an ISO media "free" box holding "variant K", so that
                            tests can tell which link a file came from by its bytes
  /v/NAME.mp4               the clip under another name, which becomes its title
  /slow/clip.mp4?seconds=S  the clip, sent in small pieces over about S seconds (default 10), or over
                            ms=N milliseconds
  /stall/clip.mp4?bytes=N   the clip's first N bytes (default half of it) and then nothing more, the
                            connection held open until the client closes it (at most 10 minutes), as
                            a server that stops sending in the middle of a file
  /big.mp4?mb=N             the clip followed by an N MiB padding box (default 8): many progress reports
  /big/NAME.mp4?mb=N        the same under another name, which becomes its title
  /long.wav?seconds=S       S seconds of 44.1 kHz mono silence (default 600): a long FFmpeg conversion
  /feed.xml?n=N             an RSS 2.0 feed whose items "Video k" link to /clip.mp4?v=youtube.com&n=k
  /page.html?title=T        an HTML page with og:title T and og:video pointing to the clip; with
                            video=PATH (starting with "/") og:video points to that path instead,
                            delay_ms=N answers after N milliseconds, and flaky=1 answers the first
                            request of that exact link with 503
  /forbidden.mp4            403, as a video host that refuses the stream; a page can point to it with
                            /page.html?video=/forbidden.mp4
  /cut.mp4                  announces the clip's length, sends its first half and closes the connection,
                            every time: a download that keeps breaking off
  cookie=NAME=VALUE         on /page.html and the clip routes: answers 403 "Sign in to confirm you're
                            not a bot" to a request without that cookie, as the service asks for a
                            sign-in; a page passes it on to its video. With echo=1 the reason phrase
                            also repeats the cookies the request carried, as a careless server might
  anything else             404

With --log FILE every request target is appended to FILE as one line, so tests can count requests.
"""

import argparse
import html
import os
import select
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlencode, urlsplit
from xml.sax.saxutils import escape as xml_escape

CHUNK = 64 * 1024


def int_param(query, name, default, lowest=0, highest=1 << 20):
    try:
        value = int(query.get(name, [default])[0])
    except ValueError:
        value = default
    return max(lowest, min(highest, value))


class MediaHandler(BaseHTTPRequestHandler):
    """Answers the routes listed at the top of this file."""

    clip = b''
    log_file = None
    log_lock = threading.Lock()

    def log_message(self, format, *args):
        pass

    def do_HEAD(self):
        self.handle_request(send_body=False)

    def do_GET(self):
        self.handle_request(send_body=True)

    def handle_request(self, send_body):
        self.record()
        parts = urlsplit(self.path)
        query = parse_qs(parts.query)
        routes = {
            '/clip.mp4': self.send_clip,
            '/slow/clip.mp4': self.send_slow_clip,
            '/stall/clip.mp4': self.send_stalling_clip,
            '/big.mp4': self.send_big,
            '/long.wav': self.send_long_wav,
            '/feed.xml': self.send_feed,
            '/page.html': self.send_page,
            '/cut.mp4': self.send_cut_clip,
        }
        route = routes.get(parts.path)
        if route is None and parts.path.startswith('/v/') and parts.path.endswith('.mp4'):
            route = self.send_clip
        if route is None and parts.path.startswith('/big/') and parts.path.endswith('.mp4'):
            route = self.send_big
        try:
            if parts.path == '/forbidden.mp4':
                self.send_error(403, 'Forbidden')
            elif route is not None and not self.carries_cookie(query):
                reason = "Sign in to confirm you're not a bot"
                if query.get('echo', [''])[0] == '1':
                    reason += ' (sent: %s)' % self.headers.get('Cookie', 'nothing')
                self.send_error(403, reason)
            elif route is None:
                self.send_error(404, 'Not Found')
            else:
                route(query, send_body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the engine went away mid-answer, as killed engines do

    def carries_cookie(self, query):
        wanted = query.get('cookie', [''])[0]
        if not wanted:
            return True
        sent = [part.strip() for part in self.headers.get('Cookie', '').split(';')]
        return wanted in sent

    def record(self):
        if not self.log_file:
            return
        with self.log_lock, open(self.log_file, 'a', encoding='utf-8') as log:
            log.write(self.path + '\n')

    def base_url(self):
        return 'http://' + self.headers.get('Host', '127.0.0.1:%d' % self.server.server_port)

    def send_head(self, content_type, length):
        self.send_response(200)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(length))
        self.end_headers()

    def clip_for(self, query):
        variant = query.get('variant', [''])[0]
        if not variant:
            return self.clip
        payload = ('variant %s' % variant).encode('utf-8')
        return self.clip + struct.pack('>I4s', len(payload) + 8, b'free') + payload

    def send_clip(self, query, send_body):
        clip = self.clip_for(query)
        self.send_head('video/mp4', len(clip))
        if send_body:
            self.wfile.write(clip)

    def send_cut_clip(self, query, send_body):
        self.send_head('video/mp4', len(self.clip))
        if send_body:
            self.wfile.write(self.clip[:len(self.clip) // 2])
        self.close_connection = True

    def send_slow_clip(self, query, send_body):
        clip = self.clip_for(query)
        self.send_head('video/mp4', len(clip))
        if not send_body:
            return
        pieces = 200
        seconds = int_param(query, 'ms', 0, highest=600000) / 1000 or int_param(query, 'seconds', 10, highest=600)
        delay = seconds / pieces
        step = -(-len(clip) // pieces)
        for start in range(0, len(clip), step):
            self.wfile.write(clip[start:start + step])
            self.wfile.flush()
            time.sleep(delay)

    def send_stalling_clip(self, query, send_body):
        clip = self.clip_for(query)
        self.send_head('video/mp4', len(clip))
        if not send_body:
            return
        self.wfile.write(clip[:int_param(query, 'bytes', len(clip) // 2, highest=len(clip) - 1)])
        self.wfile.flush()
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 1)
            if readable and not self.connection.recv(4096):
                break  # the client went

    def send_big(self, query, send_body):
        padding = int_param(query, 'mb', 8, highest=1024) * 1024 * 1024
        # An ISO media "free" box may follow the others: players and the engine skip it.
        box_header = struct.pack('>I4s', padding + 8, b'free')
        self.send_head('video/mp4', len(self.clip) + len(box_header) + padding)
        if not send_body:
            return
        self.wfile.write(self.clip + box_header)
        self.send_zeros(padding)

    def send_long_wav(self, query, send_body):
        rate, seconds = 44100, int_param(query, 'seconds', 600, lowest=1, highest=6 * 3600)
        data_size = rate * 2 * seconds
        header = (b'RIFF' + struct.pack('<I', 36 + data_size) + b'WAVEfmt '
                  + struct.pack('<IHHIIHH', 16, 1, 1, rate, rate * 2, 2, 16)
                  + b'data' + struct.pack('<I', data_size))
        self.send_head('audio/wav', len(header) + data_size)
        if send_body:
            self.wfile.write(header)
            self.send_zeros(data_size)

    def send_zeros(self, size):
        zeros = bytes(CHUNK)
        while size > 0:
            self.wfile.write(zeros[:min(size, CHUNK)])
            size -= CHUNK

    def send_feed(self, query, send_body):
        count = int_param(query, 'n', 3, highest=100000)
        items = ''.join(
            '<item><title>Video %d</title><link>%s</link></item>\n'
            % (k, xml_escape('%s/clip.mp4?v=youtube.com&n=%d' % (self.base_url(), k)))
            for k in range(1, count + 1))
        body = ('<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0"><channel>'
                '<title>Local feed</title><link>%s/feed.xml</link><description>Local videos</description>\n'
                '%s</channel></rss>\n' % (xml_escape(self.base_url()), items)).encode('utf-8')
        self.send_head('application/rss+xml; charset=utf-8', len(body))
        if send_body:
            self.wfile.write(body)

    failed_once = set()

    def send_page(self, query, send_body):
        if query.get('flaky', [''])[0] == '1':
            with self.log_lock:
                first = self.path not in self.failed_once
                self.failed_once.add(self.path)
            if first:
                self.send_error(503, 'Try again')
                return
        time.sleep(int_param(query, 'delay_ms', 0, highest=60000) / 1000)
        title = query.get('title', ['Local video'])[0]
        path = query.get('video', ['/clip.mp4?v=youtube.com'])[0]
        video = self.base_url() + (path if path.startswith('/') else '/clip.mp4?v=youtube.com')
        if query.get('cookie', [''])[0]:
            video += ('&' if '?' in video else '?') + urlencode({'cookie': query['cookie'][0]})
        body = ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>%s</title>\n'
                '<meta property="og:title" content="%s">\n'
                '<meta property="og:video" content="%s">\n'
                '<meta property="og:video:type" content="video/mp4">\n'
                '</head><body><p>A local video page.</p></body></html>\n'
                % (html.escape(title), html.escape(title), html.escape(video))).encode('utf-8')
        self.send_head('text/html; charset=utf-8', len(body))
        if send_body:
            self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--clip', default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                       '..', 'data', 'media', 'clip.mp4'))
    parser.add_argument('--log')
    args = parser.parse_args()

    with open(args.clip, 'rb') as clip:
        MediaHandler.clip = clip.read()
    MediaHandler.log_file = args.log

    server = ThreadingHTTPServer(('127.0.0.1', 0), MediaHandler)
    server.daemon_threads = True
    print(server.server_port, flush=True)

    def stop_when_stdin_closes():
        while sys.stdin.buffer.read(4096):
            pass
        server.shutdown()

    threading.Thread(target=stop_when_stdin_closes, daemon=True).start()
    server.serve_forever(poll_interval=0.2)
    server.server_close()


if __name__ == '__main__':
    main()
