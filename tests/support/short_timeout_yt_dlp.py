#!/usr/bin/python3
"""A yt-dlp launcher for tests: runs the real launcher named in REAL with a socket timeout of
SECONDS, so that a page that never answers fails within seconds instead of yt-dlp's twenty. The test
copies this file and fills in both; the product's requests stay as they are.

Run as a program, it hands its arguments to the real launcher after --socket-timeout. Loaded by
Pellivant's engine helper (which runs a launcher under another name to reach its yt_dlp package), it
does the real launcher's set-up and gives every YoutubeDL the same timeout.
"""

import runpy
import sys

REAL = '@REAL@'
SECONDS = @SECONDS@

if __name__ == '__main__':
    sys.argv = [REAL, '--socket-timeout', str(SECONDS)] + sys.argv[1:]
    runpy.run_path(REAL, run_name='__main__')
else:
    runpy.run_path(REAL, run_name=__name__)
    import yt_dlp

    plain_init = yt_dlp.YoutubeDL.__init__

    def init_with_timeout(self, params=None, *args, **kwargs):
        params = dict(params or {})
        if params.get('socket_timeout') is None:
            params['socket_timeout'] = SECONDS
        plain_init(self, params, *args, **kwargs)

    yt_dlp.YoutubeDL.__init__ = init_with_timeout
