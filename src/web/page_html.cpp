/*
 * Holds the station page's fixed texts, built into the program: the markup, the style sheet and
 * two browser scripts, each handed out by a function that takes no input and keeps no state. The
 * markup carries no station data; in the browser, one script polls "/api/status" and writes the
 * JSON answer into elements it finds by id, while the other handles taps, thumbnails and the
 * time-lapse. Ids, class names and data attributes therefore tie the four texts together, and the
 * compiler checks none of them. A name changed in one text has to be changed in the others that
 * use it.
 */
#include "web/page_html.h"

namespace web_page {

// An empty frame that script() fills after loading. Its text() helper looks an element up by id
// and writes to it without testing that it exists, so an id removed here makes render() throw at
// that point and skip what follows. Without "free", for example, status, frames, schedule and next
// shot would still update, but troubles, archive, pictures, ledger, products and log would not,
// and the header would say "no answer from the station" although the station had answered. Only
// the "why" line is tested for before use, in dayScript().
QByteArray html()
{
    // QByteArrayLiteral lays the bytes down at compile time, so a call neither copies nor
    // allocates the text. The raw string needs no escaped quotes, but ends at the first closing
    // parenthesis followed by its delimiter and a quote, so the page must not contain that
    // sequence. Both scripts are deferred: they run in the order listed, once the markup is
    // parsed, so the elements exist when they are looked up. The archive section starts hidden and
    // appears when a status reports it on; data-refreshes starts at "0" because the script reads
    // it as a number and adds one per completed refresh.
    return QByteArrayLiteral(R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tarvel station</title>
<link rel="stylesheet" href="/page.css">
<script src="/days.js" defer></script>
<script src="/page.js" defer></script>
</head>
<body data-refreshes="0">
<header><h1>Tarvel station</h1><nav><a href="/" aria-current="page">Today</a> <a href="/days">Past days</a></nav><span id="updated">loading...</span></header>
<main>
<section id="now">
  <h2>Latest picture</h2>
  <img id="latest" alt="latest picture">
  <div id="latestTime" class="none">no picture yet</div>
  <div id="thumbs"></div>
</section>
<div class="side">
<section id="state">
  <h2>Station</h2>
  <ul id="troubles"></ul>
  <dl>
    <dt>Status</dt><dd id="status"></dd>
    <dt>Frames</dt><dd id="frames"></dd>
    <dt>Schedule</dt><dd id="schedule"></dd>
    <dt>Next shot</dt><dd id="nextDue"></dd>
    <dt>Free space</dt><dd id="free"></dd>
  </dl>
</section>
<section id="archive" hidden>
  <h2>Archive</h2>
  <dl>
    <dt>Bucket</dt><dd id="archiveWhere"></dd>
    <dt>Queued</dt><dd id="archiveQueued"></dd>
    <dt>Oldest queued</dt><dd id="archiveOldest"></dd>
    <dt>Uploaded</dt><dd id="archiveUploaded"></dd>
    <dt>Failures</dt><dd id="archiveFailures"></dd>
  </dl>
</section>
<section id="products">
  <h2>Today's products</h2>
  <div class="items"></div>
</section>
</div>
<section id="day" class="wide">
  <h2 id="ledgerTitle">Today</h2>
  <div id="ledger" class="strip"></div>
  <p id="why" class="why">Tap a minute to see what became of it.</p>
  <div class="key"><span class="k filed">filed</span><span class="k failed">failed</span>
  <span class="k missed">missed</span><span class="k open">no row</span><span class="k due">to come</span></div>
</section>
<section class="wide">
  <h2>Log</h2>
  <pre id="log"></pre>
</section>
</main>
</body>
</html>
)HTML");
}

// The scripts pick colours by class name: a ledger cell gets "cell" plus its outcome, and filed,
// failed, missed and open each have a rule here. Due has none for cells and keeps the pale base
// background, so an outcome without a rule of its own would look like a minute still to come. The
// outcome rules weigh the same as the base ".strip .cell" rule, two classes each, so without
// !important their order in the sheet would decide. Dark mode only redefines variables; a colour
// written directly into a rule would stay the same in both schemes.
QByteArray css()
{
    // On narrow screens the basis of a cell is a thirtieth of the row less the 1px gap, which
    // makes exactly thirty fit. In a row 300px wide a cell starts at 9px: thirty cells and 29 gaps
    // take 299px, and a 31st would need 309px, so it wraps. Without the subtraction, cells of 10px
    // would wrap after 27. The grow factor then fills the rest of the line. In the grids,
    // minmax(0, 1fr) lets a column shrink below its content's natural width, which keeps a long
    // log line or a full strip from widening the page.
    return QByteArrayLiteral(
        R"CSS(:root { color-scheme: light dark; --bg: #f4f5f7; --card: #fff; --ink: #1d2330; --dim: #5b6474;
  --filed: #2e9d57; --failed: #d1423f; --missed: #e0a21b; --due: #c9ced6; --open: #9aa3b1;
  --alarm: #b42318; --alarmbg: #fde8e7; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #11151c; --card: #1a2029; --ink: #e6e9ef; --dim: #a3acbb; --due: #343c48; --open: #596273;
    --alarm: #ff8a80; --alarmbg: #3a1715; }
}
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.4 system-ui, sans-serif; background: var(--bg); color: var(--ink); }
a { color: inherit; }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: .3em 1em; padding: .6em 1em; }
header h1 { font-size: 1.15em; margin: 0; }
header nav { display: flex; gap: .8em; }
header nav a { text-decoration: none; color: var(--dim); font-weight: 600; }
header nav a[aria-current] { color: var(--ink); border-bottom: 2px solid var(--filed); }
#updated { color: var(--dim); font-size: .85em; }
main { display: grid; gap: .8em; padding: 0 .8em .8em; grid-template-columns: minmax(0, 2fr) minmax(0, 1fr); align-items: start; }
main.days { grid-template-columns: minmax(0, 1fr); max-width: 1100px; margin: 0 auto; }
body.days header { max-width: 1100px; margin: 0 auto; padding-left: .8em; padding-right: .8em; }
@media (max-width: 760px) { main { grid-template-columns: minmax(0, 1fr); } }
section { background: var(--card); border-radius: 8px; padding: .7em .8em; min-width: 0; }
h2 { font-size: .95em; margin: 0 0 .5em; color: var(--dim); font-weight: 600; }
.side { display: grid; gap: .8em; min-width: 0; }
#latest { display: block; width: 100%; aspect-ratio: 4 / 3; object-fit: contain; background: #000; border-radius: 4px; }
#latest:not([src]) { display: none; }
#latestTime { margin-top: .3em; color: var(--dim); }
#thumbs { display: grid; grid-template-columns: repeat(3, minmax(0, 1fr)); gap: .4em; margin-top: .6em; }
#thumbs figure { margin: 0; }
#thumbs img { width: 100%; aspect-ratio: 4 / 3; object-fit: cover; background: #000; border-radius: 3px; display: block; }
#thumbs figcaption { font-size: .8em; color: var(--dim); text-align: center; }
dl { display: grid; grid-template-columns: auto 1fr; gap: .25em .8em; margin: 0; }
dt { color: var(--dim); }
dd { margin: 0; font-variant-numeric: tabular-nums; overflow-wrap: anywhere; }
#status { font-weight: 600; }
#troubles { display: none; margin: 0 0 .6em; padding: .5em .7em .5em 1.8em; border-radius: 6px;
  background: var(--alarmbg); color: var(--alarm); font-weight: 600; }
#state.trouble { outline: 3px solid var(--alarm); }
#state.trouble #troubles { display: block; }
#state.trouble #status { color: var(--alarm); }
.strip .hour { display: flex; align-items: center; gap: 2px; margin: 1px 0; }
.strip .label { flex: none; width: 3.4em; font-size: .75em; color: var(--dim); font-variant-numeric: tabular-nums; }
.strip .cells { display: flex; flex: 1; gap: 1px; min-width: 0; }
.strip .cell { flex: 1; height: 13px; min-width: 2px; border-radius: 2px; background: var(--due); cursor: pointer; }
.strip .cell:focus { outline: 2px solid var(--ink); outline-offset: 1px; }
.cell.filed, .k.filed::before { background: var(--filed) !important; }
.cell.failed, .k.failed::before { background: var(--failed) !important; }
.cell.missed, .k.missed::before { background: var(--missed) !important; }
.cell.open, .k.open::before { background: var(--open) !important; }
.k.due::before { background: var(--due); }
@media (max-width: 600px) {
  /* Half an hour a row: cells wide enough to tap. */
  .strip .cells { flex-wrap: wrap; row-gap: 2px; }
  .strip .cell { flex: 1 0 calc(100% / 30 - 1px); height: 15px; }
  .strip .hour { align-items: flex-start; margin: 3px 0; }
}
.why { min-height: 1.4em; margin: .4em 0 0; font-size: .9em; font-variant-numeric: tabular-nums; }
.key { display: flex; gap: .8em; flex-wrap: wrap; font-size: .8em; color: var(--dim); margin-top: .4em; }
.k::before { content: ""; display: inline-block; width: .8em; height: .8em; border-radius: 2px; margin-right: .3em; vertical-align: -1px; }
#log { margin: 0; max-height: 18em; overflow: auto; font: 12px/1.35 ui-monospace, monospace; white-space: pre-wrap; overflow-wrap: anywhere; }
#products .items { display: grid; gap: .8em; }
figure.product { margin: 0; }
figure.product { max-width: 900px; }
figure.product img, figure.product video { display: block; width: 100%; border-radius: 4px; background: #000; }
figure.product video { max-width: 720px; }
#products figure.product { max-width: none; }
figure.product figcaption { font-size: .9em; color: var(--dim); margin-top: .3em; }
.plot { display: flex; align-items: stretch; gap: .3em; }
.plot img { flex: 1; min-width: 0; }
.yaxis { display: flex; flex-direction: column; justify-content: space-between; font-size: .85em; padding: .1em 0 1.4em; }
.xaxis { display: flex; justify-content: space-between; font-size: .85em; color: var(--dim); padding-left: 1.3em; font-variant-numeric: tabular-nums; }
.wide { grid-column: 1 / -1; }
.none { color: var(--dim); }
.dayList { list-style: none; margin: 0; padding: 0; display: grid; gap: .5em; }
.dayList li { display: flex; align-items: center; gap: .6em; border-top: 1px solid var(--due); padding-top: .5em; }
.dayList li:first-child { border-top: 0; padding-top: 0; }
.dayList a.day { flex: 1; display: grid; grid-template-columns: 9.5em minmax(0, 1fr) auto; align-items: center; gap: .4em .8em; text-decoration: none; min-width: 0; }
.dayList .date { font-weight: 600; font-variant-numeric: tabular-nums; }
.dayList img.keo { width: 100%; height: 48px; object-fit: fill; border-radius: 3px; background: #000; display: block; }
.dayList .keo.none { font-size: .85em; }
.counts, .summary { font-variant-numeric: tabular-nums; }
.n { white-space: nowrap; margin-right: .5em; font-size: .9em; }
.n.filed { color: var(--filed); } .n.failed { color: var(--failed); } .n.missed { color: var(--missed); }
a.zip { display: inline-block; white-space: nowrap; flex: none; font-size: .85em; font-weight: 600; padding: .25em .6em; border-radius: 4px; border: 1px solid var(--open); text-decoration: none; }
@media (max-width: 600px) {
  .dayList a.day { grid-template-columns: minmax(0, 1fr); }
  .dayList img.keo { height: 40px; }
}
.products { display: grid; gap: 1em; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(110px, 1fr)); gap: .4em; }
@media (max-width: 600px) { .grid { grid-template-columns: repeat(auto-fill, minmax(72px, 1fr)); gap: .3em; } }
.grid a { display: block; text-decoration: none; text-align: center; font-size: .8em; color: var(--dim); font-variant-numeric: tabular-nums; }
.grid img { display: block; width: 100%; height: auto; aspect-ratio: 1; object-fit: cover; background: #000; border-radius: 3px; }
)CSS");
}

// Both ledger listeners sit on the document, not on the cells, because renderLedger() in the other
// script replaces every cell at each refresh and listeners on the cells would go with them. A
// click looks upward from its target for the nearest cell. The keyboard path uses focusin, since
// plain focus does not bubble up to the document, and it works because the cells are created with
// a tabIndex of 0. The text shown is the cell's data-why, the same string as its hover title; a
// page without a "why" element is left alone.
QByteArray dayScript()
{
    // A thumbnail waits with its address in data-src, so the browser requests nothing until show()
    // moves it to src. The root margin widens the watched area by 300px above and below: in a
    // window 800px high, an image counts as near from 300px above the top edge to 300px past the
    // bottom. Each image is unobserved once shown, so it is set only once; a browser without
    // IntersectionObserver loads them all immediately. The time-lapse is looked up a single time,
    // when the document is ready, so a video added later gets no handlers here. A refused play()
    // is ignored and the video stays paused.
    return QByteArrayLiteral(R"JS("use strict";
// A ledger cell's reason, for a tap (phones cannot hover) or the keyboard.
function showWhy(cell) {
  const why = document.getElementById("why");
  if (why && cell.dataset.why) why.textContent = cell.dataset.why;
}
document.addEventListener("click", e => {
  const cell = e.target.closest && e.target.closest(".cell");
  if (cell) showWhy(cell);
});
document.addEventListener("focusin", e => {
  if (e.target.classList && e.target.classList.contains("cell")) showWhy(e.target);
});
// A link to a day's page with #play starts its time-lapse; where it has got
// to is kept on the element, for a look from outside.
// A day's grid asks for its thumbnails as they come near the screen: a
// browser's own lazy loading is not dependable everywhere (headless
// Chromium loads them all), and a day has 1,440 of them.
document.addEventListener("DOMContentLoaded", () => {
  const waiting = document.querySelectorAll("img[data-src]");
  const show = img => { img.src = img.dataset.src; img.removeAttribute("data-src"); };
  if (!("IntersectionObserver" in window)) { waiting.forEach(show); return; }
  const near = new IntersectionObserver(entries => {
    for (const e of entries) if (e.isIntersecting) { show(e.target); near.unobserve(e.target); }
  }, { rootMargin: "300px 0px" });
  waiting.forEach(img => near.observe(img));
});
document.addEventListener("DOMContentLoaded", () => {
  const video = document.getElementById("timelapse");
  if (!video) return;
  video.addEventListener("timeupdate", () => { video.dataset.time = video.currentTime.toFixed(2); });
  if (location.hash === "#play") video.play().catch(() => {});
});
)JS");
}

// The next refresh is scheduled only after the current one has succeeded or failed, so requests
// never overlap and a slow answer pushes the next one back: one that takes 4 s makes the cycle
// about 14 s. A network error, a status outside 200 to 299, bad JSON and an exception in render()
// all end in the same catch, which changes the header line and leaves the last values standing.
// Times are cut out of the ISO text instead of going through Date, which would shift them to the
// viewer's zone. The next shot shows its date only when that differs from the station's current
// day.
QByteArray script()
{
    // Redrawing every ten seconds must not disturb what has not changed. setSource() compares the
    // attribute as written, because the src property returns the resolved absolute address and a
    // relative one would never match, reloading the picture each time. Thumbnails and products are
    // rebuilt only when their stored key differs, so a playing time-lapse survives a refresh; the
    // schedule is part of the products key because the keogram's axis prints it. Values go in as
    // text nodes, so markup in a log line shows literally. Sizes switch units at 10240 MB:
    // 5368709120 bytes read "5120 MB", twice that "10.0 GB".
    return QByteArrayLiteral(R"JS("use strict";
const token = new URLSearchParams(location.search).get("token");
const headers = token ? { Authorization: "Bearer " + token } : {};

async function get(url) {
  const r = await fetch(url, { headers, cache: "no-store" });
  if (!r.ok) throw new Error(url + ": " + r.status);
  return r;
}
// With a token, the page's answer set a cookie that the files go by.
function setSource(e, url) {
  if (e.getAttribute("src") !== url) e.src = url;
}
function text(id, value) { document.getElementById(id).textContent = value; }
function element(tag, props, ...children) {
  const e = document.createElement(tag);
  Object.assign(e, props || {});
  for (const c of children) e.append(c);
  return e;
}
function megabytes(bytes) {
  if (bytes === null) return "unknown";
  const mb = bytes / 1048576;
  return mb >= 10240 ? (mb / 1024).toFixed(1) + " GB" : Math.round(mb) + " MB";
}
// "2005-06-03T14:10:00+09:00" as the station's own wall-clock time.
function clock(iso, withDate) {
  if (!iso) return "-";
  const t = iso.slice(11, 16);
  return withDate ? iso.slice(0, 10) + " " + t : t;
}

function renderPictures(s) {
  const latest = document.getElementById("latest");
  if (s.latest) {
    setSource(latest, s.latest.url);
    text("latestTime", s.latest.time + "  " + s.latest.name);
    document.getElementById("latestTime").className = "";
  }
  const box = document.getElementById("thumbs");
  const names = s.recent.map(p => p.name).join(",");
  if (box.dataset.names === names) return;
  box.dataset.names = names;
  box.replaceChildren();
  for (const p of s.recent) {
    const img = element("img", { alt: p.name, loading: "lazy" });
    box.append(element("figure", { className: "thumb" }, img, element("figcaption", {}, p.time)));
    setSource(img, p.thumb);
  }
}

function renderLedger(s) {
  text("ledgerTitle", "Today " + s.ledger.day + " (" + s.ledger.cells.length + " due minutes)");
  const hours = new Map();
  for (const c of s.ledger.cells) {
    const h = c.minute.slice(0, 2);
    if (!hours.has(h)) hours.set(h, []);
    hours.get(h).push(c);
  }
  const strip = document.getElementById("ledger");
  strip.replaceChildren();
  for (const [h, cells] of hours) {
    const row = element("div", { className: "cells" });
    for (const c of cells) {
      const why = c.outcome === "due" ? "to come" : c.outcome === "open" ? "no row" : c.outcome;
      const title = c.minute + " " + why + (c.detail ? ": " + c.detail : "") + (c.file ? " " + c.file : "");
      const cell = element("span", { className: "cell " + c.outcome, title, tabIndex: 0 });
      cell.dataset.why = title;
      row.append(cell);
    }
    strip.append(element("div", { className: "hour" }, element("span", { className: "label" }, h + ":00"), row));
  }
}

function figure(media, caption) {
  return element("figure", { className: "product" }, media, element("figcaption", {}, caption));
}

function renderProducts(s) {
  const box = document.querySelector("#products .items");
  const key = JSON.stringify(s.products) + s.schedule.start + s.schedule.end;
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  box.replaceChildren();
  const p = s.products;
  if (p.keogram) {
    const i = element("img", { alt: "keogram", id: "keogram" });
    setSource(i, p.keogram);
    const plot = element("div", { className: "plot" },
      element("span", { className: "yaxis" }, element("b", {}, "N"), element("b", {}, "S")), i);
    const axis = element("div", { className: "xaxis" }, element("span", {}, s.schedule.start),
      element("span", {}, "time of day"), element("span", {}, s.schedule.end));
    const f = figure(plot, "Keogram: the sky's north-south line from every picture, side by side through the day; hatched magenta where a minute has no picture.");
    f.insertBefore(axis, f.lastChild);
    box.append(f);
  }
  if (p.cloud) {
    const i = element("img", { alt: "cloud cover", id: "cloud" });
    setSource(i, p.cloud);
    box.append(figure(i, "Cloud cover: the cloudy share of the sky in percent (0 to 100) against the time of day."));
  }
  if (p.timelapse) {
    const v = element("video", { controls: true, muted: true, playsInline: true, preload: "metadata", id: "timelapse" });
    setSource(v, p.timelapse);
    box.append(figure(v, "Time-lapse of today's pictures."));
  }
  if (!box.children.length) box.append(element("div", { className: "none" }, "none yet today"));
}

function age(seconds) {
  const m = Math.floor(seconds / 60);
  if (m < 1) return Math.round(seconds) + " s";
  return m < 60 ? m + " min" : Math.floor(m / 60) + " h " + (m % 60) + " min";
}
function renderArchive(s) {
  const a = s.archive;
  document.getElementById("archive").hidden = !a.on;
  if (!a.on) return;
  text("archiveWhere", a.bucket + "/" + a.station + "/");
  text("archiveQueued", a.queuedFiles + " files, " + megabytes(a.queuedBytes));
  text("archiveOldest", a.queuedFiles ? age(a.oldestQueuedSeconds) : "-");
  text("archiveUploaded", a.uploadedFiles + " files, " + megabytes(a.uploadedBytes) +
    (a.lastUpload ? ", last at " + a.lastUpload.slice(11, 16) + " UTC" : ""));
  const failures = Object.entries(a.failures).map(([reason, n]) => reason + " " + n);
  text("archiveFailures", failures.length ? failures.join(", ") : "none");
}

function renderTroubles(s) {
  const list = document.getElementById("troubles");
  list.replaceChildren(...s.troubles.map(t => element("li", { className: t.key }, t.text)));
  document.getElementById("state").classList.toggle("trouble", s.troubles.length > 0);
}

function render(s) {
  text("status", s.status);
  text("frames", String(s.frames));
  const sc = s.schedule;
  text("schedule", sc.start + " to " + sc.end + ", every " + sc.interval + " min" + (s.recording ? "" : " (not recording)"));
  text("nextDue", s.nextDue ? clock(s.nextDue, s.nextDue.slice(0, 10) !== s.time.slice(0, 10)) : "-");
  text("free", megabytes(s.freeBytes));
  renderTroubles(s);
  renderArchive(s);
  renderPictures(s);
  renderLedger(s);
  renderProducts(s);
  text("log", s.log.join("\n"));
  const log = document.getElementById("log");
  log.scrollTop = log.scrollHeight;
  text("updated", "as of " + clock(s.time, true) + s.time.slice(16, 19) + (s.uiSeconds > 5 ? ", station busy for " + Math.round(s.uiSeconds) + " s" : ""));
}

async function refresh() {
  try {
    render(await (await get("/api/status")).json());
    document.body.dataset.refreshes = String(Number(document.body.dataset.refreshes) + 1);
  } catch (e) {
    text("updated", "no answer from the station (" + e.message + ")");
  }
  setTimeout(refresh, 10000);
}
refresh();
)JS");
}

} // namespace web_page
