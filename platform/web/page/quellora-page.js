// The page's glue: puts the picture on the canvas at whole device pixels,
// brings the saver an animation frame at a time, and passes it the input in
// full screen. Outside full screen a click or F enters full screen.
"use strict";
var Module = {
  onRuntimeInitialized: function () {
    var stage = document.getElementById("stage");
    var canvas = document.getElementById("picture");
    var context = canvas.getContext("2d", { alpha: false });
    var W = 1024, H = 768;
    var image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, Module._quellora_pixels(), W * H * 4), W, H);
    var place = { left: 0, top: 0, scale: 1, ratio: 1 };
    var ratioQuery = null;
    var request = 0;
    var query = new URLSearchParams(location.search);
    // ?step=N: any step the move counter reaches (up to 2^31 - 2; the steps
    // are taken one by one, some 3 s for the last ones), else none.
    var step = /^\d{1,10}$/.test(query.get("step") || "") ? Number(query.get("step")) : -1;
    if (step > 2147483646) step = -1;

    var about = UTF8ToString(Module._quellora_about()).split("\n");
    var aboutBox = document.getElementById("about");
    aboutBox.textContent = about.slice(0, 3).join("   ") + "   " + about[3] + " ";
    var link = document.createElement("a");
    link.href = link.textContent = about[4];
    aboutBox.appendChild(link);

    function show() { context.putImageData(image, 0, 0); }

    // The largest whole number of device pixels per picture pixel that fits
    // the stage, centred, on whole device pixels; at one and cropped evenly
    // where not even one fits.
    function layout() {
      var ratio = window.devicePixelRatio || 1;
      var box = stage.getBoundingClientRect();
      // The whole device pixels the stage covers (the footer's text can leave
      // it a fraction of one taller).
      var width = Math.floor(box.width * ratio + 0.01), height = Math.floor(box.height * ratio + 0.01);
      var x0 = Math.round(box.left * ratio), y0 = Math.round(box.top * ratio);
      place.scale = Module._quellora_place(width, height);
      place.left = Module._quellora_placed_left();
      place.top = Module._quellora_placed_top();
      place.ratio = ratio;
      place.x0 = x0;
      place.y0 = y0;
      // In CSS pixels measured from the stage's own corner, so that the
      // canvas's corner lands on the device pixel (x0 + left, y0 + top). A
      // transform, not left, top, width and height: those are rounded to
      // layout units (1/64 px), which at a ratio such as 1.25 leaves the
      // picture's edges a fraction of a pixel off, blended grey.
      canvas.style.transform = "translate(" + ((x0 + place.left) / ratio - box.left) + "px, " +
        ((y0 + place.top) / ratio - box.top) + "px) scale(" + (place.scale / ratio) + ")";
      // A new ratio (the window moved to another monitor, or zoomed) places
      // it again.
      if (ratioQuery) ratioQuery.removeEventListener("change", layout);
      ratioQuery = matchMedia("(resolution: " + ratio + "dppx)");
      ratioQuery.addEventListener("change", layout);
    }

    function frame() {
      request = 0;
      if (document.hidden) return;
      if (Module._quellora_frame(performance.now())) show();
      request = requestAnimationFrame(frame);
    }

    // Nothing at all while the tab is hidden; the frame of the moment when
    // it shows again.
    function visibility() {
      if (document.hidden) {
        if (request) cancelAnimationFrame(request);
        request = 0;
      } else if (!request) {
        request = requestAnimationFrame(frame);
      }
    }

    function fullScreen() { return document.fullscreenElement === stage; }
    function enter() {
      if (!fullScreen() && stage.requestFullscreen) stage.requestFullscreen().catch(function () {});
    }
    function outcome(bits) {
      if (bits & 1) show();
      if (bits & 2 && fullScreen()) document.exitFullscreen().catch(function () {});
    }
    function keys(e) { return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0); }
    // In the picture's pixels: outside the picture beyond its edges.
    function at(e) {
      var x = Math.floor((e.clientX * place.ratio - place.x0 - place.left) / place.scale);
      var y = Math.floor((e.clientY * place.ratio - place.y0 - place.top) / place.scale);
      return [x, y];
    }

    document.addEventListener("keydown", function (e) {
      if (!fullScreen()) {
        if ((e.key === "f" || e.key === "F") && !e.ctrlKey && !e.altKey && !e.metaKey) enter();
        return;
      }
      e.preventDefault();
      outcome(Module._quellora_key(1, e.keyCode, keys(e), performance.now()));
    });
    document.addEventListener("keyup", function (e) {
      if (!fullScreen()) return;
      e.preventDefault();
      outcome(Module._quellora_key(0, e.keyCode, keys(e), performance.now()));
    });
    stage.addEventListener("mousemove", function (e) {
      if (!fullScreen()) return;
      var p = at(e);
      outcome(Module._quellora_mouse_move(p[0], p[1], e.buttons, keys(e), performance.now()));
    });
    stage.addEventListener("mousedown", function (e) {
      if (!fullScreen()) {
        if (e.button === 0) enter();
        return;
      }
      e.preventDefault();
      var p = at(e);
      outcome(Module._quellora_mouse_down(e.button, p[0], p[1], e.buttons, keys(e), performance.now()));
    });
    stage.addEventListener("contextmenu", function (e) { if (fullScreen()) e.preventDefault(); });
    document.addEventListener("fullscreenchange", function () {
      if (fullScreen()) Module._quellora_full_screen();
      layout();
    });
    window.addEventListener("resize", layout);
    document.addEventListener("visibilitychange", visibility);

    layout();
    if (Module._quellora_start(performance.now(), step)) show();
    visibility();
  }
};
