#!/usr/bin/env python3
"""What the standalone costs while it sits open, silent and untouched: the share of one core it takes
(utime + stime from /proc over a window of seconds), on each page in turn.

    scripts/idle-cost.py [--binary PATH] [--seconds 20] [--settle 12] [--pointer park|over] [PAGE...]

PAGE is one of sound motion design mod effects melody browser (all of them by default). Without a
display it runs itself under xvfb-run at 1920 x 1200. Each run has a fresh HOME, so the window opens at
its first size. "--pointer over" leaves the mouse resting on the editor after the page click (on the sound
page the cutoff knob, whose tip shows); "park" moves it off the window.
"""
import argparse
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

PAGES = ["sound", "motion", "design", "mod", "effects", "melody", "browser"]
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_BINARY = os.path.join(ROOT, "build/release/Korvane_artefacts/Release/Standalone/Korvane")


class Pointer:
    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtest = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.display = ctypes.c_void_p(self.x11.XOpenDisplay(None))
        if not self.display:
            sys.exit("no X display")

    def move(self, x, y):
        self.xtest.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def click(self, x, y):
        self.move(x, y)
        time.sleep(0.1)
        for down in (1, 0):
            self.xtest.XTestFakeButtonEvent(self.display, 1, down, 0)
            self.x11.XFlush(self.display)
            time.sleep(0.1)


def window_origin():
    """The editor's top left on the screen: the framework's window draws a 4-pixel border and a 30-pixel
    title bar around it."""
    for _ in range(50):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        m = re.search(r'"Korvane": \("Korvane" "Korvane"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', tree)
        if m:
            w, h, x, y = map(int, m.groups())
            return x + 4, y + 30, (w - 8) / 1120.0
        time.sleep(0.2)
    sys.exit("the Korvane window did not show")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime (all threads)
    return ticks / os.sysconf("SC_CLK_TCK")


def wakeups(pid):
    """Voluntary context switches of every thread so far: how often the process went to sleep and woke
    again (preemptions by other processes are left out: they measure the machine's load)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=DEFAULT_BINARY)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--settle", type=float, default=12.0)
    parser.add_argument("--pointer", choices=["park", "over"], default="park")
    parser.add_argument("pages", nargs="*", default=PAGES)
    args = parser.parse_args()
    for page in args.pages:
        if page not in PAGES:
            sys.exit(f"unknown page {page}: one of {' '.join(PAGES)}")

    if not os.environ.get("DISPLAY"):
        if shutil.which("xvfb-run") is None:
            sys.exit("no display and no xvfb-run")
        command = ["xvfb-run", "-a", "-s", "-screen 0 1920x1200x24 -nolisten tcp", sys.executable,
                   os.path.abspath(__file__)] + sys.argv[1:]
        sys.exit(subprocess.call(command))

    home = tempfile.mkdtemp(prefix="korvane-idle-")
    env = dict(os.environ, HOME=home)
    app = subprocess.Popen([args.binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(5)
        pointer = Pointer()
        x, y, scale = window_origin()
        print(f"{'page':<8} {'% of a core':>11} {'wakeups/s':>10}")
        for page in args.pages:
            k = PAGES.index(page)
            pointer.click(x + int((220 + 126 * k + 58) * scale), y + int(88 * scale))
            if args.pointer == "park":
                pointer.move(2, 2)
            else:
                pointer.move(x + int(558 * scale), y + int(335 * scale))  # the sound page's cutoff knob
            time.sleep(args.settle)
            cpu0, woke0, t0 = cpu_seconds(app.pid), wakeups(app.pid), time.monotonic()
            time.sleep(args.seconds)
            cpu1, woke1, t1 = cpu_seconds(app.pid), wakeups(app.pid), time.monotonic()
            share = 100.0 * (cpu1 - cpu0) / (t1 - t0)
            print(f"{page:<8} {share:>11.2f} {(woke1 - woke0) / (t1 - t0):>10.0f}", flush=True)
    finally:
        app.terminate()
        app.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
