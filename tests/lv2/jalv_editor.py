"""jalv.gtk3 embeds the LV2 editor: a private Xvfb server and JACK server,
jalv.gtk3 with only this bundle on LV2_PATH, and a screenshot of the screen
once the editor's window is there.

  jalv_editor.py --bundle BUNDLE --screenshot PNG
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from jack_server import jack_server  # noqa: E402
from private_x_server import private_x_server  # noqa: E402

URI = "urn:tandrel:kelvo-phaser"


def editor_window(env):
    """The size of a window of the editor's aspect in jalv's window tree, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                          env=env).stdout
    for width, height in re.findall(r"(\d+)x(\d+)\+-?\d+\+-?\d+", tree):
        w, h = int(width), int(height)
        if w >= 400 and abs(w * 420 - h * 760) <= 760:  # the editor's 760 x 420 aspect
            return w, h
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--screenshot", required=True)
    args = parser.parse_args()
    xvfb, display = private_x_server()
    try:
        with tempfile.TemporaryDirectory() as lv2_path:
            os.symlink(os.path.abspath(args.bundle), os.path.join(lv2_path, "kelvophaser.lv2"))
            env = dict(os.environ, DISPLAY=display, LV2_PATH=lv2_path)
            with jack_server(env, 48000, "kelvo-jalv-editor") as env:
                jalv = subprocess.Popen(["jalv.gtk3", URI], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, env=env)
                try:
                    size = None
                    for _ in range(100):
                        size = editor_window(env)
                        if size or jalv.poll() is not None:
                            break
                        time.sleep(0.1)
                    time.sleep(1.0)  # a few of jalv's updates: the sweep drawn
                    subprocess.run(["import", "-window", "root", args.screenshot], env=env,
                                   check=True)
                finally:
                    jalv.terminate()
                    output = jalv.communicate(timeout=10)[0]
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)
    print(output)
    ok = size is not None and f"UI:           {URI}#ui" in output
    print(("ok    " if ok else "FAIL  ") + f"jalv.gtk3 embeds the editor ({size}); {args.screenshot}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
