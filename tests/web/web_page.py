#!/usr/bin/env python3
"""The web page in Chromium, one row of the table at a time: the picture
exact at device pixel ratios 1 and 2 (a screenshot of the page, not a
read-back of the canvas), cropped evenly where it does not fit, a step past
the tick's wrap, a hidden tab that draws nothing, and the saver's input rules
in full screen.

usage: web_page.py --page DIR --render quellora-render --work DIR --case NAME
       web_page.py --list
"""
import argparse
import base64
import functools
import http.server
import io
import os
import shutil
import sys
import tempfile
import threading
import time

import numpy as np
from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = os.environ.get("QUELLORA_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("QUELLORA_CHROMEDRIVER", "/usr/bin/chromedriver")
WRAP_STEP = 2**32 // 40 - 2  # the page's clock reads 2^32 - 96 ms there, and wraps 96 ms on

# What the test sees of the page, set up before the page's own scripts run:
# a clock it can hold still, and counts of what happens while the tab is
# hidden (animation frames, timers, uploads to the canvas) and of the mouse
# moves the page is given.
INSTRUMENT = """
(() => {
  const real = performance.now.bind(performance);
  window.__clock = { frozen: %s };
  performance.now = () => window.__clock.frozen !== null ? window.__clock.frozen : real();
  const c = window.__counts = { hides: 0, hiddenFrames: 0, hiddenTimers: 0, hiddenDraws: 0, draws: 0, moves: 0 };
  document.addEventListener("visibilitychange", () => { if (document.hidden) c.hides++; }, true);
  document.addEventListener("mousemove", () => { c.moves++; }, true);
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (f) => raf((t) => { if (document.hidden) c.hiddenFrames++; f(t); });
  for (const name of ["setTimeout", "setInterval"]) {
    const original = window[name].bind(window);
    window[name] = (f, ...rest) => original((...a) => {
      if (document.hidden) c.hiddenTimers++;
      if (typeof f === "function") f(...a);
    }, ...rest);
  }
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (...a) {
    c.draws++;
    if (document.hidden) c.hiddenDraws++;
    return put.apply(this, a);
  };
})();
"""


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def serve(folder):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1]


class Browser:
    def __init__(self, work):
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=work)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for a in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--no-first-run",
                  "--user-data-dir=" + self.profile]:
            options.add_argument(a)
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def cdp(self, command, **params):
        return self.driver.execute_cdp_cmd(command, params)

    def js(self, script):
        return self.driver.execute_script(script)

    def open(self, url, width, height, ratio, frozen=None):
        self.cdp("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=ratio,
                 mobile=False, screenWidth=width, screenHeight=height)
        self.cdp("Page.addScriptToEvaluateOnNewDocument",
                 source=INSTRUMENT % ("null" if frozen is None else repr(float(frozen))))
        self.driver.get(url)
        self.wait(lambda: self.js("return window.__counts.draws > 0 && typeof Module._quellora_step === 'function'"),
                  "the page never drew")
        time.sleep(0.3)  # a few animation frames

    def wait(self, condition, what, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return
            time.sleep(0.05)
        raise Failure(what)

    def step(self):
        return int(self.js("return Module._quellora_step()"))

    def full_screen(self):
        return bool(self.js("return !!document.fullscreenElement"))

    def mouse(self, kind, x, y):
        params = {"type": kind, "x": x, "y": y}
        if kind != "mouseMoved":
            params.update(button="left", clickCount=1)
        self.cdp("Input.dispatchMouseEvent", **params)

    def click(self, x, y):
        self.mouse("mousePressed", x, y)
        self.mouse("mouseReleased", x, y)

    def key(self, kind, key, code, vk):
        params = {"type": kind, "key": key, "code": code, "windowsVirtualKeyCode": vk, "nativeVirtualKeyCode": vk}
        if kind == "keyDown" and len(key) == 1:
            params["text"] = key
        self.cdp("Input.dispatchKeyEvent", **params)

    def screenshot(self):
        shot = self.cdp("Page.captureScreenshot", format="png")
        return np.asarray(Image.open(io.BytesIO(base64.b64decode(shot["data"]))).convert("RGB"))


# --- the picture ------------------------------------------------------------

def rendered(render, work, name, step, title=False):
    path = os.path.join(work, "%s-step%d%s.png" % (name, step, "-title" if title else ""))
    args = [render, "--step", str(step), "--out", path] + (["--title"] if title else [])
    check(os.spawnv(os.P_WAIT, render, args) == 0 and os.path.exists(path), "%s failed" % " ".join(args))
    return np.asarray(Image.open(path).convert("L")) > 127  # True: white


def expected_stage(picture, width, height):
    """The stage as the saver shows it on a monitor of width x height: the
    largest whole scale that fits (1 to 8; 1 and cropped evenly where not
    even one fits), centred with halves rounded to even, black around."""
    n = max(1, min(width // 1024, height // 768, 8))
    left, top = round((width - 1024 * n) / 2), round((height - 768 * n) / 2)
    big = picture.repeat(n, axis=0).repeat(n, axis=1)
    out = np.zeros((height, width), dtype=bool)
    x0, y0 = max(0, left), max(0, top)
    x1, y1 = min(width, left + 1024 * n), min(height, top + 768 * n)
    out[y0:y1, x0:x1] = big[y0 - top:y1 - top, x0 - left:x1 - left]
    return out


def compare_picture(b, render, work, name, ratio, step, scale, title=False):
    box = b.js("var r = document.getElementById('stage').getBoundingClientRect();"
               "return [r.left, r.top, r.width, r.height]")
    x0, y0 = round(box[0] * ratio), round(box[1] * ratio)
    # The whole device pixels the stage covers.
    width, height = int(box[2] * ratio + 0.01), int(box[3] * ratio + 0.01)
    shot = b.screenshot()
    check(shot.shape[1] >= x0 + width and shot.shape[0] >= y0 + height,
          "the screenshot (%dx%d) does not hold the stage" % (shot.shape[1], shot.shape[0]))
    stage = shot[y0:y0 + height, x0:x0 + width]
    n = max(1, min(width // 1024, height // 768, 8))
    check(n == scale, "the row means a stage at scale %d, but this one (%dx%d) is at %d" % (scale, width, height, n))
    want = expected_stage(rendered(render, work, name, step, title), width, height)
    white = np.all(stage == 255, axis=2)
    black = np.all(stage == 0, axis=2)
    wrong = ~((want & white) | (~want & black))
    if wrong.any():
        Image.fromarray(stage).save(os.path.join(work, name + "-page.png"))
        Image.fromarray((want * 255).astype(np.uint8)).save(os.path.join(work, name + "-expected.png"))
        ys, xs = np.nonzero(wrong)
        raise Failure("%d of %d device pixels differ from step %d (first at %d,%d; grey ones: %d); see %s-page.png"
                      % (wrong.sum(), wrong.size, step, xs[0], ys[0], (~white & ~black).sum(), name))


# --- the cases --------------------------------------------------------------

def exact(url, render, work, name, ratio, width, height, step, scale, advance_ms=0, query=None):
    """With ?step=N (or without, step None: from the start, the title card
    over the first 4.5 s), the clock held still and then moved on."""
    b = Browser(work)
    try:
        if query is None:
            query = "" if step is None else "?step=%d" % step
        b.open(url + query, width, height, ratio, frozen=1000)
        # From the start, the first step is taken at once.
        shown = (1 if step is None else step) + advance_ms // 40
        if advance_ms:
            b.js("window.__clock.frozen += %d" % advance_ms)
            b.wait(lambda: b.step() != shown - advance_ms // 40, "no frame came after the clock moved on")
        check(b.step() == shown, "the page is at step %d, not %d" % (b.step(), shown))
        compare_picture(b, render, work, name, ratio, shown, scale, title=step is None and advance_ms < 4500)
    finally:
        b.close()


def hidden(url, render, work, name):
    b = Browser(work)
    try:
        b.open(url, 1100, 900, 1)
        t0, s0 = b.js("return [performance.now(), Module._quellora_step()]")
        page = b.driver.current_window_handle
        b.driver.switch_to.new_window("tab")
        time.sleep(1.5)
        b.driver.switch_to.window(page)
        b.wait(lambda: not b.js("return document.hidden"), "the page never showed again")
        time.sleep(0.2)
        counts = b.js("return window.__counts")
        check(counts["hides"] >= 1, "the page was never hidden: the other tab did not come to the front")
        for what in ("hiddenFrames", "hiddenTimers", "hiddenDraws"):
            check(counts[what] == 0, "while hidden the page ran %d %s" % (counts[what], what))
        # The frame of the moment: where the clock says, not where it was.
        # (The last frame may lag the clock by a frame or two on a busy machine.)
        t1, s1 = b.js("return [performance.now(), Module._quellora_step()]")
        due = s0 + (t1 - t0) / 40
        check(due - 5 <= s1 <= due + 1, "shown again at step %d, the clock says %.0f" % (s1, due))
    finally:
        b.close()


def full_screen_input(url, render, work, name, how):
    b = Browser(work)
    try:
        b.open(url, 1100, 900, 1)
        x, y = 550, 400  # over the picture
        if how == "space":
            # Outside full screen Space is not the saver's: the sweep goes on.
            b.key("keyDown", " ", "Space", 32)
            s0 = b.step()
            b.wait(lambda: b.step() > s0 + 5, "Space paused the sweep outside full screen")
            b.key("keyUp", " ", "Space", 32)
        if how == "moves":
            b.key("keyDown", "f", "KeyF", 70)
            b.key("keyUp", "f", "KeyF", 70)
        else:
            b.click(x, y)
        b.wait(b.full_screen, "neither a click nor F entered full screen")
        time.sleep(0.3)
        if how == "click":
            b.click(x, y)
        elif how == "moves":
            # Ten moves over the picture, counting whatever moves the page
            # was given since full screen began, keep it; the eleventh ends it.
            moves = b.js("return window.__counts.moves")
            i = 0
            while b.js("return window.__counts.moves") - moves < 10:
                i += 1
                b.mouse("mouseMoved", x + i, y + i % 3)
            time.sleep(0.2)
            check(b.full_screen(), "full screen ended before the eleventh move")
            b.mouse("mouseMoved", x - 20, y - 20)
        elif how == "space":
            b.key("keyDown", " ", "Space", 32)
            s0 = b.step()
            time.sleep(0.6)
            check(b.step() == s0, "the sweep moved on while Space was held (%d to %d)" % (s0, b.step()))
            check(b.full_screen(), "Space ended full screen")
            b.key("keyUp", " ", "Space", 32)
            b.wait(lambda: b.step() > s0, "the sweep did not resume when Space was released")
            check(b.full_screen(), "releasing Space ended full screen")
            return
        b.wait(lambda: not b.full_screen(), "the page stayed in full screen")
        s0 = b.step()
        b.wait(lambda: b.step() > s0, "the sweep stopped when full screen ended")
    finally:
        b.close()


CASES = {
    # name: (function, arguments)
    # An odd width: centred by halves, the picture would sit on a half pixel.
    "exact_ratio_1": (exact, dict(ratio=1, width=1101, height=900, step=2000, scale=1)),
    "exact_ratio_2": (exact, dict(ratio=2, width=1100, height=900, step=1145, scale=2)),
    # A stage a fraction of a device pixel over a whole number (the footer's
    # text): only the whole pixels count.
    "exact_ratio_2_fraction": (exact, dict(ratio=2, width=1100, height=851, step=5, scale=2)),
    # A ratio whose CSS pixels are no whole number of layout units.
    "exact_ratio_1_25": (exact, dict(ratio=1.25, width=1101, height=900, step=7, scale=1)),
    "exact_cropped": (exact, dict(ratio=1, width=901, height=700, step=3, scale=1)),
    "past_the_wrap": (exact, dict(ratio=1, width=1101, height=900, step=WRAP_STEP, advance_ms=400, scale=1)),
    "title_card": (exact, dict(ratio=1, width=1101, height=900, step=None, advance_ms=4480, scale=1)),
    "title_card_over": (exact, dict(ratio=1, width=1101, height=900, step=None, advance_ms=4500, scale=1)),
    # Past the move counter's range: no step, the saver from its start.
    "step_out_of_range": (exact, dict(ratio=1, width=1101, height=900, step=None, query="?step=3000000000", scale=1)),
    "hidden_tab": (hidden, {}),
    "full_screen_click": (full_screen_input, dict(how="click")),
    "full_screen_moves": (full_screen_input, dict(how="moves")),
    "full_screen_space": (full_screen_input, dict(how="space")),
}


def main():
    ap = argparse.ArgumentParser()
    if sys.argv[1:] == ["--list"]:
        print(";".join(CASES))
        return 0
    ap.add_argument("--page", required=True)
    ap.add_argument("--render", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    for f in ("index.html", "quellora.js", "quellora.wasm"):
        if not os.path.exists(os.path.join(a.page, f)):
            print("web_page: %s is missing from %s (build the page first)" % (f, a.page), file=sys.stderr)
            return 1
    server, url = serve(a.page)
    fn, kw = CASES[a.case]
    try:
        fn(url, a.render, a.work, a.case, **kw)
    except Failure as e:
        print("FAIL %s: %s" % (a.case, e), file=sys.stderr)
        return 1
    finally:
        server.shutdown()
    print("ok %s" % a.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
