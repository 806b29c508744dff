"""Headless Chromium from the system's packages, for drawing a page to a PNG file.

    python3 headless_chromium.py PAGE.svg OUT.png WIDTH HEIGHT
"""
import os
import shutil
import subprocess
import sys
import tempfile

FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--hide-scrollbars", "--force-device-scale-factor=1"]


class BrowserMissing(RuntimeError):
    pass


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    raise BrowserMissing("chromium is not on PATH; scripts/install-deps installs Debian's "
                         "chromium package")


def screenshot(page, png, width, height, timeout=120):
    """Draws `page` (a local file) at width x height CSS pixels into `png`."""
    browser = find_chromium()
    with tempfile.TemporaryDirectory(prefix="probe-chromium-") as profile:
        command = [browser, *FLAGS, f"--user-data-dir={profile}",
                   f"--window-size={width},{height}", f"--screenshot={png}"]
        # Chromium's sandbox refuses to start as root.
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        command.append("file://" + os.path.abspath(page))
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)
    if done.returncode != 0 or not os.path.exists(png):
        raise RuntimeError(f"chromium exited {done.returncode} without a screenshot: "
                           f"{done.stderr[-2000:]}")


if __name__ == "__main__":
    page, out, w, h = sys.argv[1:5]
    screenshot(page, out, int(w), int(h))
