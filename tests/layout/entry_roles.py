#!/usr/bin/env python3
"""Every entry point a host reaches carries its role, a predicate such as
[main-thread & !active] (framework/host_contract.h), in the comment block
right above one of its declarations or at the end of that line.

Host-reached entries, in every folder under framework/:
  - functions whose address goes into a record the host calls through: named
    in a brace initialiser of a format record (Clap..., LV2_...) or assigned
    to a record field (effect->dispatcher = mpcDispatcher);
  - the library's exports (visibility "default");
  - the interface methods of framework/vst3/abi.h (virtual ... = 0);
  - each case of the VST 2.x dispatcher's opcode switch (tag on the case line).
Usage: entry_roles.py ROOT [FORMAT...]  check the formats (folder names under
                                        framework/, default all), list every
                                        untagged entry, exit 1 if any
       entry_roles.py --self-test
"""
import os
import re
import sys

import tree_self_test

ROLE = re.compile(r'\[(main|audio|any)-thread(\s*&\s*!?(active|processing))*\]')
SOURCES = ('.h', '.cpp')
ATTRIBUTE = re.compile(r'__attribute__\s*\(\([^()]*(\([^()]*\))?[^()]*\)\)\s*')
RECORD_INIT = re.compile(r'\b(?:Clap|LV2_)\w*(?:\s+\w+)?\s*\{([^{}]*)\}', re.S)
FIELD_ASSIGN = re.compile(r'->\s*\w+\s*=\s*(\w+)\s*;')
EXPORT = re.compile(r'visibility\s*\(\s*"default"\s*\)\)\)\s*[^(]*?\b(\w+)\s*[({]')
PURE_VIRTUAL = re.compile(r'^\s*virtual\b.*\b(\w+)\s*\(.*=\s*0\s*;')
DISPATCH_CASE = re.compile(r'^\s*(case\s+eff\w+|default)\s*:')
IDENTIFIER = re.compile(r'^[A-Za-z_]\w*$')


def read_lines(root, path):
    with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
        return f.read().split('\n')


def sources(root, folder):
    base = os.path.join(root, folder)
    for here, _, files in os.walk(base):
        for f in sorted(files):
            if f.endswith(SOURCES):
                yield os.path.relpath(os.path.join(here, f), root)


def tagged(lines, i):
    """Whether line i, or the comment block right above it, names a role."""
    if ROLE.search(lines[i]):
        return True
    j = i - 1
    while j >= 0 and lines[j].strip().startswith('//'):
        if ROLE.search(lines[j]):
            return True
        j -= 1
    return False


def declarations(lines, name):
    """Lines that declare or define function `name` (not calls of it)."""
    pattern = re.compile(r'\b%s\s*\(' % re.escape(name))
    found = []
    for i, line in enumerate(lines):
        m = pattern.search(line)
        if not m:
            continue
        before = ATTRIBUTE.sub('', line[:m.start()]).strip()
        before = re.sub(r'^extern\s+"C"\s*', '', before)
        if not before or re.search(r'\breturn\b|[=(),.!?]|->', before):
            continue
        if re.search(r'[\w*&>]$', before):
            found.append(i)
    return found


def stored_functions(text):
    """Names whose address goes into a host's record."""
    names = set()
    for m in RECORD_INIT.finditer(text):
        for item in m.group(1).split(','):
            item = item.strip()
            if IDENTIFIER.match(item):
                names.add(item)
    names.update(FIELD_ASSIGN.findall(text))
    names.update(EXPORT.findall(text))
    return names


def untagged(root, only=()):
    found = []
    base = os.path.join(root, 'framework')
    for fmt in sorted(d for d in os.listdir(base) if os.path.isdir(os.path.join(base, d))):
        if only and fmt not in only:
            continue
        files = {p: read_lines(root, p) for p in sources(root, os.path.join('framework', fmt))}
        names = set()
        for lines in files.values():
            names |= stored_functions('\n'.join(lines))
        for name in sorted(names):
            places = [(p, i) for p, lines in files.items() for i in declarations(lines, name)]
            if places and not any(tagged(files[p], i) for p, i in places):
                p, i = places[0]
                found.append('%s:%d: %s is reached by the host and names no role' % (p, i + 1, name))
        for p, lines in files.items():
            if p.endswith(os.path.join('vst3', 'abi.h')):
                for i, line in enumerate(lines):
                    m = PURE_VIRTUAL.match(line)
                    if m and not tagged(lines, i):
                        found.append('%s:%d: interface method %s names no role' % (p, i + 1, m.group(1)))
            switch_end = None  # the closing line of the opcode switch being read
            for i, line in enumerate(lines):
                if re.search(r'\bswitch\s*\(\s*opcode\s*\)', line):
                    switch_end = line[:len(line) - len(line.lstrip())] + '}'
                elif switch_end is not None and line.rstrip() == switch_end:
                    switch_end = None
                elif switch_end is not None and DISPATCH_CASE.match(line) and not ROLE.search(line):
                    found.append('%s:%d: %s names no role' % (p, i + 1, line.strip().split(':')[0]))
    return found


def self_test():
    """A tree with one untagged entry of each kind beside tagged ones: every
    untagged entry must be reported, nothing else."""
    files = {
        'framework/vst2/entry.cpp':
            'void fill(Record* effect) {\n'
            '    effect->dispatcher = dispatcher;\n'
            '    effect->process = processBlock;\n'
            '    effect->other = helperValue;\n'
            '}\n',
        'framework/vst2/dispatcher.cpp':
            '// [main-thread]\n'
            'extern "C" intptr_t dispatcher(Record* effect, int32_t opcode) {\n'
            '    switch (opcode) {\n'
            '        case effClose: return close(effect);  // [main-thread]\n'
            '        case effGetTail:\n'
            '            return 0;\n'
            '        default: return 0;  // [main-thread]\n'
            '    }\n'
            '}\n'
            'void helper() { processBlock(nullptr); }\n',
        'framework/vst2/process.cpp':
            '// Processes one block.\n'
            'extern "C" void processBlock(Record* effect) {}\n',
        'framework/vst2/main.cpp':
            'extern "C" __attribute__((visibility("default"))) Record* PluginMain(Callback c) {\n'
            '    return nullptr;\n}\n',
        'framework/clap/adapter.cpp':
            '// [main-thread & !active] Creates.\n'
            '// More words.\n'
            'bool init(const ClapPlugin* plugin) { return true; }\n'
            '\n'
            '// The block.\n'
            'int32_t process(const ClapPlugin* plugin) { return 0; }\n'
            'uint32_t tailGet(const ClapPlugin*) { return 0; }  // [audio-thread & active & !processing]\n'
            'const ClapPluginTail kTail{tailGet};\n'
            'ClapPlugin make() { return ClapPlugin{&descriptor, nullptr, init,\n    process}; }\n',
        'framework/lv2/adapter.cpp':
            '// [audio-thread]\n'
            'void run(LV2_Handle h, uint32_t n) {}\n'
            'void cleanup(LV2_Handle h) {}\n'
            'const LV2_Descriptor d{uri, run, cleanup};\n',
        'framework/vst3/abi.h':
            'class IThing {\npublic:\n'
            '    // [any-thread]\n'
            '    virtual uint32_t addRef() = 0;\n'
            '    virtual uint32_t release() = 0;\n'
            '};\n',
    }
    expected = [
        'framework/clap/adapter.cpp:6: process is reached by the host and names no role',
        'framework/lv2/adapter.cpp:3: cleanup is reached by the host and names no role',
        'framework/vst2/dispatcher.cpp:5: case effGetTail names no role',
        'framework/vst2/main.cpp:1: PluginMain is reached by the host and names no role',
        'framework/vst2/process.cpp:2: processBlock is reached by the host and names no role',
        'framework/vst3/abi.h:5: interface method release names no role',
    ]
    return tree_self_test.run(files, expected, untagged, 'untagged entry')


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    if len(sys.argv) < 2 or sys.argv[1].startswith('-'):
        print(__doc__, file=sys.stderr)
        return 2
    formats = sys.argv[2:]
    for fmt in formats:
        if not os.path.isdir(os.path.join(sys.argv[1], 'framework', fmt)):
            print('no format folder framework/%s' % fmt, file=sys.stderr)
            return 2
    found = untagged(sys.argv[1], formats)
    for line in found:
        print(line)
    if not found:
        print('every host-reached entry names its role: %s' % (', '.join(formats) or 'all formats'))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
