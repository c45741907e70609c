#!/usr/bin/env python3
"""The layering of the sources, checked on their #include lines.

  - the core (framework/*, not its subfolders) includes no format's header;
  - the effect (effect/) includes nothing from a format's folder;
  - no format's folder includes another format's;
  - the host library (host/) includes nothing of the framework but the
    VST 2.x binary interface;
  - the effect's processing (effect/ outside effect/editor/) includes
    nothing of the editor: not framework/editor/'s toolkit, nor X11 or cairo.

A format is any folder under framework/ but editor/ (the editor's interface,
toolkit and loader, which every format and the effect's editor share and
which names no format); its headers are those in the folder and the system
headers named after it (<lv2/...> for framework/lv2).
Usage: include_rules.py ROOT      check the tree, list every break, exit 1 if any
       include_rules.py --self-test
"""
import os
import re
import sys

import tree_self_test

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCES = ('.h', '.hpp', '.cpp', '.cc', '.c')


def includes(root, path):
    """(line number, resolved name) of each include of a file: quoted names
    without a folder are taken as the file's neighbours."""
    text = open(os.path.join(root, path), encoding='utf-8', errors='replace').read()
    found = []
    for m in INCLUDE.finditer(text):
        quote, name = m.group(1), m.group(2)
        if quote == '"' and not os.path.exists(os.path.join(root, name)):
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if os.path.exists(os.path.join(root, beside)):
                name = beside
        found.append((text.count('\n', 0, m.start()) + 1, quote, name))
    return found


def sources(root, folder):
    base = os.path.join(root, folder)
    for here, _, files in os.walk(base):
        for f in sorted(files):
            if f.endswith(SOURCES):
                yield os.path.relpath(os.path.join(here, f), root)


SHARED = {'editor'}


def formats(root):
    base = os.path.join(root, 'framework')
    return sorted(d for d in os.listdir(base)
                  if os.path.isdir(os.path.join(base, d)) and d not in SHARED)


def of_editor(quote, name):
    return (name.startswith('framework/editor/') or
            (quote == '<' and (name.startswith('X11/') or name.startswith('cairo/'))))


def of_format(quote, name, fmt):
    return name.startswith('framework/%s/' % fmt) or (quote == '<' and name.startswith(fmt + '/'))


def breaks(root):
    found = []
    fmts = formats(root)

    def check(path, rule, forbidden):
        for line, quote, name in includes(root, path):
            if forbidden(quote, name):
                found.append('%s:%d: includes %s (%s)' % (path, line, name, rule))

    for path in sources(root, 'framework'):
        parts = path.split(os.sep)
        if len(parts) == 2:  # the core
            check(path, 'the core includes no format',
                  lambda q, n: any(of_format(q, n, f) for f in fmts))
        else:
            own = parts[1]
            check(path, 'a format includes no other format',
                  lambda q, n, own=own: any(of_format(q, n, f) for f in fmts if f != own))
    for path in sources(root, 'effect'):
        check(path, 'the effect includes no format',
              lambda q, n: any(of_format(q, n, f) for f in fmts))
        if not path.startswith(os.path.join('effect', 'editor') + os.sep):
            check(path, 'the processing includes nothing of the editor', of_editor)
    if os.path.isdir(os.path.join(root, 'host')):
        for path in sources(root, 'host'):
            check(path, 'the host library sees only the VST 2.x binary interface',
                  lambda q, n: n.startswith('framework/') and n != 'framework/vst2/abi.h')
    return found


def self_test():
    """A tree with one break of each rule, and one include of each kind that
    is allowed: every break must be reported, nothing else."""
    files = {
        'framework/plugin.h': '#include "processing.h"\n',
        'framework/processing.h': '',
        'framework/core.cpp': '#include "plugin.h"\n#include "framework/vst2/abi.h"\n',
        'framework/vst2/abi.h': '',
        'framework/vst2/entry.cpp': '#include "abi.h"\n#include "framework/plugin.h"\n'
                                    '#include "framework/lv2/identity.h"\n',
        'framework/lv2/identity.h': '#include <lv2/core/lv2.h>\n#include "framework/plugin.h"\n',
        'framework/editor/editor_abi.h': '',
        'framework/editor/loader.cpp': '#include "editor_abi.h"\n#include "framework/lv2/identity.h"\n',
        'framework/editor/painter.h': '#include <cairo/cairo.h>\n',
        'framework/vst3/view.h': '#include "framework/editor/editor_abi.h"\n',
        'framework/vst3/view.cpp': '#include "framework/editor/editor_abi.h"\n',
        'effect/fx.cpp': '#include "framework/plugin.h"\n#include <lv2/atom/atom.h>\n'
                         '#include "framework/editor/painter.h"\n#include <cairo/cairo.h>\n',
        'effect/editor/view.cpp': '#include "framework/editor/painter.h"\n#include <X11/Xlib.h>\n',
        'host/host.h': '#include "framework/vst2/abi.h"\n#include "framework/plugin.h"\n',
    }
    expected = [
        'framework/core.cpp:2: includes framework/vst2/abi.h (the core includes no format)',
        'framework/vst2/entry.cpp:3: includes framework/lv2/identity.h (a format includes no other format)',
        'effect/fx.cpp:2: includes lv2/atom/atom.h (the effect includes no format)',
        'framework/editor/loader.cpp:2: includes framework/lv2/identity.h (a format includes no other format)',
        'effect/fx.cpp:3: includes framework/editor/painter.h (the processing includes nothing of the editor)',
        'effect/fx.cpp:4: includes cairo/cairo.h (the processing includes nothing of the editor)',
        'host/host.h:2: includes framework/plugin.h (the host library sees only the VST 2.x binary interface)',
    ]
    return tree_self_test.run(files, expected, breaks, 'break')


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = breaks(sys.argv[1])
    for line in found:
        print(line)
    if not found:
        print('include rules hold for formats: %s' % ', '.join(formats(sys.argv[1])))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
