#!/usr/bin/env python3
"""A local stand-in for a release page, for the engine updater's tests. Standard library only.

Serves the files under ROOT on 127.0.0.1, on a free port that it prints on the first line of standard
output, until its standard input closes.

  /PATH        ROOT/PATH when that file exists
  /PATH        else, when ROOT/PATH.cut exists: announces that file's full length but sends only its
               first half, then closes the connection (a download that breaks off)
  anything else 404
"""

import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit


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
        cut = not os.path.isfile(path) and os.path.isfile(path + '.cut')
        if cut:
            path += '.cut'
        if not os.path.isfile(path):
            self.send_error(404, 'Not Found')
            return
        with open(path, 'rb') as file:
            body = file.read()
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body[:len(body) // 2] if cut else body)
        self.wfile.flush()
        if cut:
            self.close_connection = True


def main():
    ReleaseHandler.root = sys.argv[1]
    server = ThreadingHTTPServer(('127.0.0.1', 0), ReleaseHandler)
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
