"""A JACK server of a test's own: dummy backend, a name no one else uses."""

import contextlib
import os
import subprocess
import time


@contextlib.contextmanager
def jack_server(env, rate, name):
    """Starts jackd as server `name` and yields `env` with JACK_DEFAULT_SERVER
    naming it; stops it on leaving. Raises RuntimeError when it never answers."""
    env = dict(env, JACK_DEFAULT_SERVER=f"{name}-{os.getpid()}")
    jackd = subprocess.Popen(["jackd", "--no-realtime", "-d", "dummy", "-r", str(rate), "-p", "256"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        for _ in range(100):
            if subprocess.run(["jack_lsp"], capture_output=True, env=env).returncode == 0:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("jackd on the dummy backend did not start")
        yield env
    finally:
        jackd.terminate()
        jackd.wait(timeout=10)
