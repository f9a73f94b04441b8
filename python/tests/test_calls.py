"""A call seen from Python: the GIL is released while it computes, Ctrl-C ends it
with KeyboardInterrupt and leaves the module working, GRIDSHIFT_THREADS is read."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np

import gridshift

PACKAGE = os.path.dirname(os.path.dirname(gridshift.__file__))


def python(script, **environment):
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, PYTHONPATH=PACKAGE, **environment))


# A direct run of about 10^12 element pairs: minutes on any machine.
LONG_RUN = """
import numpy as np, gridshift, sys, time
a = np.ones((64, 256, 256), np.uint16)
print("started", flush=True)
try:
    gridshift.rms_deviation(a, a, method="direct", threads=2)
    print("finished")
except KeyboardInterrupt:
    print("interrupted after %.2f s" % (time.monotonic() - float(sys.stdin.readline())))
small = np.arange(60, dtype=np.uint16).reshape(3, 4, 5)
print(gridshift.rms_deviation(small, small[1:, 1:, 1:], method="direct", threads=2).best())
"""


def test_ctrl_c_raises_keyboard_interrupt_and_the_module_goes_on():
    process = subprocess.Popen([sys.executable, "-c", LONG_RUN], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, PYTHONPATH=PACKAGE))
    assert process.stdout.readline() == "started\n"
    time.sleep(0.5)
    process.stdin.write("%r\n" % time.monotonic())
    process.stdin.flush()
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=120)
    assert process.returncode == 0, err
    lines = out.splitlines()
    assert lines[0].startswith("interrupted after"), out
    print(lines[0])
    assert lines[1] == "Best(displacement=(1, 1, 1), value=0.0, pairs=24)"


def test_the_gil_is_released_while_computing():
    a = np.ones((32, 128, 128), np.uint16)
    ticks = []
    done = threading.Event()

    def compute():
        gridshift.rms_deviation(a, a, (-2, -8, -8), (2, 8, 8), method="direct", threads=1)
        done.set()

    worker = threading.Thread(target=compute)
    worker.start()
    while not done.is_set():
        ticks.append(time.monotonic())
        time.sleep(0.001)
    worker.join()
    assert len(ticks) >= 3


def test_threads_follow_gridshift_threads():
    script = "import gridshift; print(gridshift._core.pool_threads())"
    out, _ = python(script, GRIDSHIFT_THREADS="3").communicate(timeout=60)
    assert out == "3\n"
    out, err = python(script, GRIDSHIFT_THREADS="many").communicate(timeout=60)
    assert int(out) >= 1
    assert "GRIDSHIFT_THREADS : not a thread count from 1 to 1024" in err
