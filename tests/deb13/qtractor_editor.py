#!/usr/bin/env python3
"""Debian 13's Qtractor opens the plug-in's own editor, on a private Xvfb
server through Qt's X11 platform: a session with one audio track holding the
plug-in (CLAP or VST3), Qtractor's mixer shown from its saved window state,
and a double click on the plug-in in the track's strip, which opens a
plug-in's own editor in Qtractor. The editor's window is then looked for in
the window tree and photographed.

Fails when Qtractor or its mixer does not come up, no window of the
editor's 760 x 420 size made by another X client (the plug-in's own
connection) appears inside Qtractor's editor frame, or the screenshot of it
is not the editor's picture (its background in the corners, the accent
colour of the curves and values, many colours), or, with --rolling, the
picture stands still while the transport rolls and the LFO runs.

Needs the tree from scripts/setup-debian13.sh (Qtractor, JACK 2, Qt's xcb
platform), null_alsa_seq.so (see qtractor_session.py), Xvfb, xdotool,
xwininfo and ImageMagick's import.

  qtractor_editor.py --runner scripts/deb13-run.sh --seq-shim null_alsa_seq.so \\
      --format CLAP --plugin build/x86_64/kelvophaser.clap --screenshot out.png --work /tmp/q
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import time
import zlib

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from private_x_server import private_x_server  # noqa: E402
from qtractor_session import (Jack, Failure, prepare_work, qtractor_env,  # noqa: E402
                              resolve, write_session)

EDITOR_SIZE = (760, 420)                 # the editor's default size at 1x
BACKGROUND = (29, 33, 37)                # kBackground in framework/editor/painter.h
ACCENT = (86, 204, 183)                  # kAccent: the left curve, the values, the knobs
PLUGIN_IN_STRIP = (130, 55)              # the strip's first plug-in, from the mixer's corner
X_CLIENT_BITS = 0x1FFFFF                 # X resource ids below this belong to one client


def x(env, *command):
    return subprocess.run(command, env=env, capture_output=True, text=True).stdout


def wait(what, seconds, found):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = found()
        if result:
            return result
        time.sleep(0.2)
    raise Failure(f"{what} did not appear within {seconds} s")


def window_tree(env):
    """(id, depth, name, width, height) of every window, in xwininfo's order."""
    rows = []
    for line in x(env, "xwininfo", "-root", "-tree").splitlines():
        m = re.match(r"(\s+)(0x[0-9a-f]+) (\"[^\"]*\"|\(has no name\)).*?\s(\d+)x(\d+)[+-]", line)
        if m:
            rows.append((int(m.group(2), 16), len(m.group(1)), m.group(3).strip('"'),
                         int(m.group(4)), int(m.group(5))))
    return rows


def editor_window(env, plugin_name):
    """The editor's window: the child of Qtractor's frame named after the
    plug-in, of the editor's size, made by a client other than Qtractor."""
    rows = window_tree(env)
    for i, (frame, depth, name, _, _) in enumerate(rows):
        if not name.startswith(plugin_name):
            continue
        for child, child_depth, _, w, h in rows[i + 1:]:
            if child_depth <= depth:
                break
            if (w, h) == EDITOR_SIZE and child & ~X_CLIENT_BITS != frame & ~X_CLIENT_BITS:
                return child
    return None


def pixels(env, window, png=None):
    """The window's pixels as (width, height, RGB bytes); with png, kept as a PNG."""
    ppm = subprocess.run(["import", "-window", hex(window), "-depth", "8", "ppm:-"], env=env,
                         check=True, capture_output=True).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    if not m:
        raise Failure(f"import gave no picture of window {hex(window)}")
    width, height, rgb = int(m.group(1)), int(m.group(2)), ppm[m.end():]
    if png:
        write_png(png, width, height, rgb)
    return width, height, rgb


def write_png(path, width, height, rgb):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    rows = b"".join(b"\0" + rgb[y * 3 * width:(y + 1) * 3 * width] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def check_picture(width, height, rgb):
    def at(px, py):
        o = 3 * (py * width + px)
        return tuple(rgb[o:o + 3])

    triples = [rgb[o:o + 3] for o in range(0, len(rgb), 3)]
    accent = triples.count(bytes(ACCENT))
    colours = len(set(triples))
    if (width, height) != EDITOR_SIZE:
        raise Failure(f"screenshot is {width} x {height}")
    if at(4, 4) != BACKGROUND or at(width - 5, height - 5) != BACKGROUND:
        raise Failure(f"corners are {at(4, 4)} and {at(width - 5, height - 5)}, "
                      f"not the editor's background {BACKGROUND}")
    # The curve alone is hundreds of accent pixels; a blank or foreign window has none.
    if accent < 500 or colours < 100:
        raise Failure(f"not the editor's picture: {accent} accent pixels, {colours} colours")
    return {"accent_pixels": accent, "colours": colours}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True, help="scripts/deb13-run.sh")
    parser.add_argument("--seq-shim", required=True, help="null_alsa_seq.so")
    parser.add_argument("--format", required=True, choices=("CLAP", "VST3"))
    parser.add_argument("--plugin", required=True, help="the .clap file, or the VST3 bundle's .so")
    parser.add_argument("--name", default="Kelvo Phaser", help="the plug-in's name")
    parser.add_argument("--screenshot", required=True, help="PNG of the editor's window")
    parser.add_argument("--rolling", action="store_true",
                        help="the picture must follow the LFO while the transport rolls")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    tree = resolve(args)
    # The mixer's window as Qtractor saves it when it was left open.
    work = prepare_work(args.work, "[Geometry/qtractorMixer]\nvisible=true\n")
    session = os.path.join(work, "session.qtr")
    write_session(session, work, os.path.abspath(args.plugin), 0, None, args.format)

    started = time.monotonic()
    try:
        xvfb, display = private_x_server()
    except RuntimeError as e:
        sys.exit(f"qtractor_editor: {e}")
    env = qtractor_env(tree, work, "xcb", DISPLAY=display)
    log = open(os.path.join(work, "log.txt"), "w")
    jack = qt = None
    error = None
    try:
        jack = Jack(args.runner, env, log)
        qt = subprocess.Popen(["bash", args.runner, "--preload", args.seq_shim, "qtractor", session],
                              env=env, stdout=log, stderr=subprocess.STDOUT)
        jack.wait_for(lambda ports: "Qtractor:Master/out_2" in ports, 90, "Qtractor")
        mixer = wait("Qtractor's mixer", 30, lambda: x(env, "xdotool", "search", "--name",
                                                       "^Mixer").split())[0]
        geometry = dict(line.split("=", 1) for line in
                        x(env, "xdotool", "getwindowgeometry", "--shell", mixer).split())
        click_at = (int(geometry["X"]) + PLUGIN_IN_STRIP[0], int(geometry["Y"]) + PLUGIN_IN_STRIP[1])
        window = None
        for _ in range(3):  # a double click that came before the strip's list was filled
            subprocess.run(["xdotool", "mousemove", *map(str, click_at),
                            "click", "--repeat", "2", "--delay", "80", "1"], env=env, check=True)
            try:
                window = wait("the editor's window", 10, lambda: editor_window(env, args.name))
                break
            except Failure:
                continue
        if window is None:
            raise Failure(f"no editor window after double clicks at {click_at} in the mixer")
        time.sleep(1.0)  # its first frames
        report = check_picture(*pixels(env, window, args.screenshot))
        if args.rolling:
            # The plug-in runs and its LFO moves the notches and the LFO's marker.
            jack.transport("locate 0", "play")
            time.sleep(1.0)
            first = pixels(env, window)[2]
            time.sleep(1.0)
            later = pixels(env, window, os.path.join(work, "rolling.png"))[2]
            report["changed_pixels"] = sum(first[o:o + 3] != later[o:o + 3]
                                           for o in range(0, len(first), 3))
            if report["changed_pixels"] < 100:
                raise Failure(f"the picture stands still while the transport rolls: {report}")
        print(f"ok    Qtractor opens the {args.format} editor: window {hex(window)}, {report}, "
              f"{time.monotonic() - started:.1f} s; {args.screenshot}")
    except (Failure, subprocess.SubprocessError, OSError) as e:
        error = str(e)
        subprocess.run(["import", "-window", "root", os.path.join(work, "screen.png")], env=env,
                       capture_output=True)
        with open(os.path.join(work, "windows.txt"), "w") as f:
            f.write(x(env, "xwininfo", "-root", "-tree"))
    finally:
        if qt and qt.poll() is None:
            qt.terminate()
            try:
                qt.wait(timeout=10)
            except subprocess.TimeoutExpired:
                qt.kill()
                qt.wait()
        if jack:
            jack.stop()
        xvfb.terminate()
        xvfb.wait(timeout=10)
        log.close()
    if error:
        sys.exit(f"qtractor_editor: {error} (log, screen.png, windows.txt: {work})")


if __name__ == "__main__":
    main()
