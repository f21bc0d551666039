// wexlplayer5: a small HTML5 player for the media of an exported report.
// Every element with the class "wexlplayer" and a data-src attribute becomes
// a video with play, frame step, a seek bar and the timecode of the frame
// shown (data-fps, 25 when missing; data-start, the first frame's count).
// A report line with data-frame seeks the player of its data-player id.
(function () {
  "use strict";

  function pad(n) { return (n < 10 ? "0" : "") + n; }

  function timecode(frame, fps) {
    var f = Math.round(fps);
    return pad(Math.floor(frame / (f * 3600)) % 24) + ":" + pad(Math.floor(frame / (f * 60)) % 60) + ":" +
      pad(Math.floor(frame / f) % 60) + ":" + pad(frame % f);
  }

  function button(cls, title) {
    var b = document.createElement("button");
    b.className = cls;
    b.title = title;
    b.type = "button";
    return b;
  }

  function build(box) {
    var fps = parseFloat(box.getAttribute("data-fps")) || 25;
    var start = parseInt(box.getAttribute("data-start"), 10) || 0;
    var video = document.createElement("video");
    video.src = box.getAttribute("data-src");
    video.preload = "metadata";
    var bar = document.createElement("div");
    bar.className = "wp-bar";
    var back = button("wp-back", "Previous frame");
    var play = button("wp-play", "Play");
    var next = button("wp-next", "Next frame");
    var seek = document.createElement("input");
    seek.type = "range";
    seek.className = "wp-seek";
    seek.min = 0;
    seek.value = 0;
    var tc = document.createElement("span");
    tc.className = "wp-tc";
    [back, play, next, seek, tc].forEach(function (e) { bar.appendChild(e); });
    box.appendChild(video);
    box.appendChild(bar);

    function frameNow() { return Math.floor(video.currentTime * fps + 1e-6); }
    function show() {
      tc.textContent = timecode(start + frameNow(), fps);
      seek.value = frameNow();
      play.classList.toggle("wp-playing", !video.paused);
    }
    function toFrame(n) {
      var last = Math.max(0, Math.floor((video.duration || 0) * fps) - 1);
      video.pause();
      video.currentTime = (Math.min(Math.max(n, 0), last) + 0.5) / fps;
    }
    video.addEventListener("loadedmetadata", function () {
      seek.max = Math.max(0, Math.floor(video.duration * fps) - 1);
      show();
    });
    ["timeupdate", "play", "pause", "seeked"].forEach(function (e) { video.addEventListener(e, show); });
    play.addEventListener("click", function () { if (video.paused) video.play(); else video.pause(); });
    back.addEventListener("click", function () { toFrame(frameNow() - 1); });
    next.addEventListener("click", function () { toFrame(frameNow() + 1); });
    seek.addEventListener("input", function () { toFrame(parseInt(seek.value, 10)); });
    box.wexlSeek = function (frame) { toFrame(frame - start); };
  }

  function init() {
    var boxes = document.querySelectorAll(".wexlplayer[data-src]");
    for (var i = 0; i < boxes.length; ++i) build(boxes[i]);
    document.addEventListener("click", function (ev) {
      var line = ev.target.closest ? ev.target.closest("[data-frame][data-player]") : null;
      if (!line) return;
      var box = document.getElementById(line.getAttribute("data-player"));
      if (box && box.wexlSeek) box.wexlSeek(parseInt(line.getAttribute("data-frame"), 10));
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
