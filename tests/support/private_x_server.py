"""An X server of a test's own."""

import os
import subprocess


def private_x_server(screen="1280x800x24"):
    """Xvfb on a display number it picks itself (-displayfd): (process, ":N").
    Raises RuntimeError when it does not start."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen,
                             "-nolisten", "tcp"], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number
