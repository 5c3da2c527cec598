#!/usr/bin/env python3
"""The web page in Chromium beside its work done natively. Prints the page's
time per frame, timed inside the page (one step, the frame composed, the
picture expanded to 32-bit pixels, and its upload to the canvas with
putImageData, one frame per animation frame), the same without the upload,
and the native time for the same work without a display (web_frame: the
page's platform and the saver window compiled for this machine), their
ratio, and the bytes the browser downloads from a static server that sends
the files gzipped (the transfer sizes the page's resource timing reports).
Goals: at most 1.5 times the native time per frame, at most 250 KB.

usage: bench/web_page.py [--page build/native/web/page] [--native build/native/web_frame] [--frames 300]
"""
import argparse
import functools
import gzip
import http.server
import io
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# Times the frame's work inside the page, one frame per animation frame.
MEASURE = """
const done = arguments[arguments.length - 1];
const frames = arguments[0];
const canvas = document.getElementById("picture");
const context = canvas.getContext("2d", { alpha: false });
const image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, Module._quellora_pixels(), 1024 * 768 * 4), 1024, 768);
const whole = [], work = [];
let i = 0;
function frame() {
  const t0 = performance.now();
  Module._quellora_bench_frame();
  const t1 = performance.now();
  context.putImageData(image, 0, 0);
  const t2 = performance.now();
  if (i >= 20) { work.push(t1 - t0); whole.push(t2 - t0); }
  if (++i < frames + 20) requestAnimationFrame(frame); else done([whole, work]);
}
requestAnimationFrame(frame);
"""

SIZES = """
const entries = [performance.getEntriesByType("navigation")[0]].concat(performance.getEntriesByType("resource"));
return entries.map(e => [e.name, e.transferSize, e.encodedBodySize, e.decodedBodySize]);
"""


class Gzipped(http.server.SimpleHTTPRequestHandler):
    """A static server as sites have them: gzip for whoever accepts it."""

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            path = os.path.join(path, "index.html")
        if "gzip" not in self.headers.get("Accept-Encoding", "") or not os.path.isfile(path):
            return super().send_head()
        with open(path, "rb") as f:
            body = gzip.compress(f.read(), 9)
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        return io.BytesIO(body)

    def end_headers(self):
        # Cross-origin isolated, the page's clock has microseconds, not a
        # tenth of a millisecond.
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()

    def log_message(self, *args):
        pass


def stats(values):
    values = sorted(values)
    return values[len(values) // 2], sum(values) / len(values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--page", default=os.path.join(ROOT, "build/native/web/page"))
    ap.add_argument("--native", default=os.path.join(ROOT, "build/native/web_frame"))
    ap.add_argument("--frames", type=int, default=300)
    a = ap.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Gzipped, directory=a.page))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="quellora-bench-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run", "--user-data-dir=" + profile,
                "--window-size=1280,1024"]:
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.set_script_timeout(120)
        driver.get("http://127.0.0.1:%d/" % server.server_address[1])
        end = time.monotonic() + 10
        while not driver.execute_script("return typeof Module._quellora_bench_frame === 'function'"):
            if time.monotonic() > end:
                sys.exit("web_page: the page never started")
            time.sleep(0.05)
        time.sleep(0.5)
        sizes = driver.execute_script(SIZES)
        if not driver.execute_script("return self.crossOriginIsolated"):
            print("(the page is not cross-origin isolated: its clock counts tenths of a millisecond)")
        whole, work = driver.execute_async_script(MEASURE, a.frames)
        version = driver.capabilities.get("browserVersion", "?")
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)

    native = subprocess.run([a.native, str(a.frames)], capture_output=True, text=True, check=True).stdout.split()
    native_median, native_mean = float(native[1]), float(native[4])
    page_median, page_mean = stats(whole)
    work_median, work_mean = stats(work)
    print("time per frame (one step, the frame composed, expanded to 32-bit pixels), %d frames:" % a.frames)
    print("  page in Chromium %s, with the upload to the canvas: median %.3f ms, mean %.3f ms"
          % (version, page_median, page_mean))
    print("  page in Chromium, without the upload:              median %.3f ms, mean %.3f ms" % (work_median, work_mean))
    print("  native, without a display:                         median %.3f ms, mean %.3f ms"
          % (native_median, native_mean))
    print("  page / native: %.2fx (goal: at most 1.5x); without the upload %.2fx"
          % (page_median / native_median, work_median / native_median))
    total = sum(s[1] for s in sizes)
    print("downloaded, gzipped as the server sends it:")
    for name, transfer, encoded, decoded in sizes:
        print("  %-16s %7d bytes (body %d, %d unpacked)" % (name.rsplit("/", 1)[-1] or "index.html", transfer,
                                                            encoded, decoded))
    print("  in all:          %7d bytes = %.1f KB (goal: at most 250 KB)" % (total, total / 1000))


if __name__ == "__main__":
    main()
