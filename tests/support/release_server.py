#!/usr/bin/env python3
"""A local stand-in for a release page, for the engine updater's tests. Standard library only.

  release_server.py ROOT [--tls CERTIFICATE KEY]

Serves the files under ROOT on 127.0.0.1 (over TLS with --tls), on a free port that it prints on the
first line of standard output, until its standard input closes. A request for /PATH gets ROOT/PATH
when that file exists, else what the first of these beside it asks for:

  PATH.cut       announces that file's full length but sends only its first half, then closes the
                 connection (a download that breaks off)
  PATH.trickle   announces that file's length and sends it one byte every 0.1 s
  PATH.endless   sends that file over and over, without a length, until the client gives up
  PATH.huge      announces a length of 4 GB and sends that file
  PATH.raw       sends that file's bytes as they are, in place of an HTTP answer, then closes
  PATH.redirect  answers "302 Found" with that file's first line as the Location
  PATH.status    answers with that file's first line as the status code (a server failure)
anything else 404.
"""

import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

MODES = ('cut', 'trickle', 'endless', 'huge', 'raw', 'redirect', 'status')


class ReleaseHandler(BaseHTTPRequestHandler):
    root = '.'

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        relative = unquote(urlsplit(self.path).path).lstrip('/')
        path = os.path.realpath(os.path.join(self.root, relative))
        if not path.startswith(os.path.realpath(self.root) + os.sep):
            self.send_error(404, 'Not Found')
            return
        if os.path.isfile(path):
            mode = None
        else:
            mode = next((mode for mode in MODES if os.path.isfile(f'{path}.{mode}')), None)
            if mode is None:
                self.send_error(404, 'Not Found')
                return
            path = f'{path}.{mode}'
        with open(path, 'rb') as file:
            body = file.read()
        try:
            self.answer(mode, body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            # The client gave up, which is what several of these answers are for.
            self.close_connection = True

    def answer(self, mode, body):
        first_line = body.decode().strip().split('\n')[0] if mode in ('redirect', 'status') else ''
        if mode == 'raw':
            self.wfile.write(body)
            self.close_connection = True
            return
        if mode == 'redirect':
            self.send_response(302)
            self.send_header('Location', first_line)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if mode == 'status':
            self.send_error(int(first_line))
            return
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        if mode == 'huge':
            self.send_header('Content-Length', str(4 * 1024**3))
        elif mode != 'endless':
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if mode == 'cut':
            self.wfile.write(body[:len(body) // 2])
            self.close_connection = True
        elif mode == 'trickle':
            for byte in body:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(0.1)
        elif mode == 'endless':
            self.close_connection = True
            while True:
                self.wfile.write(body)
        else:
            self.wfile.write(body)
            if mode == 'huge':
                self.close_connection = True
        self.wfile.flush()


def main():
    ReleaseHandler.root = sys.argv[1]
    server = ThreadingHTTPServer(('127.0.0.1', 0), ReleaseHandler)
    server.daemon_threads = True
    if len(sys.argv) == 5 and sys.argv[2] == '--tls':
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                             do_handshake_on_connect=False)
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
