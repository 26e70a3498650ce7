#!/usr/bin/env python3
"""Checks that every source file under src/ includes only from its own layer and the layers below it.

The layers, from the bottom up: engine/, logic/, window/, then programs/ (the programs' main files);
every source file is in one of them. A project header is included by its layer
("engine/media_engine.h"); the engine and the logic include no Qt Gui or Widgets header, in any spelling
(<QtWidgets/QWidget> compiles with Qt Core's include path alone). The build's include roots already
refuse most wrong includes; this check also sees the ones a compiler accepts.

Usage: check_layers.py [SOURCE_ROOT]   (default: the src/ folder beside this script's folder)
Prints one line per wrong include and exits with 1 when there is any.
"""

import pathlib
import re
import sys

LAYERS = ['engine', 'logic', 'window', 'programs']
# What each layer may include from the project: its own folder and the ones below it.
ALLOWED = {layer: set(LAYERS[:index + 1]) for index, layer in enumerate(LAYERS)}
# Qt modules that only the window may use.
WINDOW_ONLY_MODULES = ('QtGui', 'QtWidgets', 'QtOpenGL', 'QtOpenGLWidgets', 'QtSvg', 'QtSvgWidgets')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)


def layer_of(path, root):
    relative = path.relative_to(root)
    return relative.parts[0] if len(relative.parts) > 1 and relative.parts[0] in LAYERS else None


def problems_in(path, root):
    layer = layer_of(path, root)
    if layer is None:
        yield f'{path.relative_to(root)}: not in a layer folder ({", ".join(LAYERS)})'
        return
    text = path.read_text(encoding='utf-8')
    for match in INCLUDE.finditer(text):
        quote, name = match.groups()
        line = text.count('\n', 0, match.start()) + 1
        where = f'{path.relative_to(root)}:{line}: #include {quote}{name}{">" if quote == "<" else quote}'
        if quote == '"':
            if name.endswith('.moc') or name.startswith('moc_') or name.startswith('ui_'):
                continue
            parts = pathlib.PurePosixPath(name).parts
            if '..' in parts:
                yield f'{where}: includes through ".."; name the layer instead'
            elif len(parts) < 2 or parts[0] not in LAYERS:
                yield f'{where}: a project header is included by its layer ({"/, ".join(LAYERS)}/)'
            elif parts[0] not in ALLOWED[layer]:
                yield f'{where}: {layer} may not include from {parts[0]}, a layer above it'
        elif layer in ('engine', 'logic'):
            # A bare <QWidget> already fails to compile there: Gui's include folders are not on the path.
            if name.split('/')[0] in WINDOW_ONLY_MODULES:
                yield f'{where}: {layer} uses Qt Core only; Gui and Widgets belong to the window'


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / 'src')
    root = root.resolve()
    sources = sorted(p for p in root.rglob('*') if p.suffix in ('.cpp', '.h') and p.is_file())
    problems = [problem for source in sources for problem in problems_in(source, root)]
    for problem in problems:
        print(problem)
    if not sources:
        print(f'no sources found under {root}')
        return 1
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
