#!/usr/bin/env python3
"""The layer check passes on the sources as they are and reports each include planted against the
direction, in a copy of the sources."""

import pathlib
import shutil
import subprocess
import sys
import tempfile

root = pathlib.Path(__file__).resolve().parents[2]
check = root / 'scripts' / 'check_layers.py'

# (file that receives the include, the include, what the report must name)
PLANTED = [
    ('engine/media_engine.cpp', '#include "logic/video_list.h"', 'engine may not include from logic'),
    ('engine/engine_process.cpp', '#include "window/youtube_downloader.h"', 'engine may not include from window'),
    ('logic/csv_reader.cpp', '#include "window/video_table_model.h"', 'logic may not include from window'),
    ('logic/console.cpp', '#include <QtWidgets/QWidget>', 'Qt Core only'),
    ('engine/engine_errors.cpp', '#include <QtGui/QImage>', 'Qt Core only'),
    ('logic/video_list.cpp', '#include "../window/choosers.h"', 'through ".."'),
    ('engine/listing_call.cpp', '#include "media_engine.h"', 'included by its layer'),
    ('window/application.cpp', '#include "programs/program_names.h"', 'window may not include from programs'),
]
# (file planted outside the layer folders, what the report must name)
STRAY = [
    ('main.cpp', 'not in a layer folder'),
    ('tools/list_main.cpp', 'not in a layer folder'),
]


def run_check(source_root):
    done = subprocess.run([sys.executable, str(check), str(source_root)], capture_output=True, text=True)
    return done.returncode, done.stdout


def main():
    failures = []
    code, output = run_check(root / 'src')
    if code != 0:
        failures.append(f'the sources themselves fail the check:\n{output}')
    for file, include, expected in PLANTED:
        with tempfile.TemporaryDirectory() as temp:
            copy = pathlib.Path(temp) / 'src'
            shutil.copytree(root / 'src', copy)
            target = copy / file
            target.write_text(include + '\n' + target.read_text(encoding='utf-8'), encoding='utf-8')
            code, output = run_check(copy)
            if code == 0 or f'{file}:1:' not in output or expected not in output:
                failures.append(f'planted {include} in {file}: exit {code}, report:\n{output}')
    for file, expected in STRAY:
        with tempfile.TemporaryDirectory() as temp:
            copy = pathlib.Path(temp) / 'src'
            shutil.copytree(root / 'src', copy)
            stray = copy / file
            stray.parent.mkdir(parents=True, exist_ok=True)
            stray.write_text('#include "window/application.h"\n', encoding='utf-8')
            code, output = run_check(copy)
            if code == 0 or f'{file}: {expected}' not in output:
                failures.append(f'planted {file}: exit {code}, report:\n{output}')
    for failure in failures:
        print('FAIL:', failure)
    print(f'{len(PLANTED)} planted includes and {len(STRAY)} stray files checked; '
          f'{"all refused" if not failures else "see above"}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
