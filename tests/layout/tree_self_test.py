"""The layout checkers' own check: a small tree written to a temporary
folder, checked, and the findings compared with the expected ones."""
import os
import tempfile


def run(files, expected, check, what):
    """files: path -> text; check(root) -> findings. 0 when the findings are
    exactly `expected`, else 1 with both lists printed."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as f:
                f.write(text)
        found = check(root)
    if sorted(found) != sorted(expected):
        print('self-test: expected\n  %s\nfound\n  %s' % ('\n  '.join(expected), '\n  '.join(found)))
        return 1
    print('self-test: every %s found, nothing else' % what)
    return 0
