#include "web/page_html.h"

namespace web_page {

QByteArray html()
{
    return QByteArrayLiteral(R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tarvel station</title>
<style>
:root { color-scheme: light dark; --bg: #f4f5f7; --card: #fff; --ink: #1d2330; --dim: #667085;
  --filed: #2e9d57; --failed: #d1423f; --missed: #e0a21b; --due: #c9ced6; --open: #9aa3b1; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #11151c; --card: #1a2029; --ink: #e6e9ef; --dim: #98a2b3; --due: #343c48; --open: #596273; }
}
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.4 system-ui, sans-serif; background: var(--bg); color: var(--ink); }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: .3em 1em; padding: .6em 1em; }
header h1 { font-size: 1.15em; margin: 0; }
#updated { color: var(--dim); font-size: .85em; }
main { display: grid; gap: .8em; padding: 0 .8em .8em; grid-template-columns: minmax(0, 2fr) minmax(0, 1fr); align-items: start; }
@media (max-width: 760px) { main { grid-template-columns: minmax(0, 1fr); } }
section { background: var(--card); border-radius: 8px; padding: .7em .8em; }
h2 { font-size: .95em; margin: 0 0 .5em; color: var(--dim); font-weight: 600; }
.side { display: grid; gap: .8em; }
#latest { display: block; width: 100%; aspect-ratio: 4 / 3; object-fit: contain; background: #000; border-radius: 4px; }
#latestTime { margin-top: .3em; color: var(--dim); }
#thumbs { display: grid; grid-template-columns: repeat(3, minmax(0, 1fr)); gap: .4em; margin-top: .6em; }
#thumbs figure { margin: 0; }
#thumbs img { width: 100%; aspect-ratio: 4 / 3; object-fit: cover; background: #000; border-radius: 3px; display: block; }
#thumbs figcaption { font-size: .8em; color: var(--dim); text-align: center; }
dl { display: grid; grid-template-columns: auto 1fr; gap: .25em .8em; margin: 0; }
dt { color: var(--dim); }
dd { margin: 0; font-variant-numeric: tabular-nums; }
#status { font-weight: 600; }
#ledger .hour { display: flex; align-items: center; gap: 2px; margin: 1px 0; }
#ledger .label { flex: none; width: 3.4em; font-size: .75em; color: var(--dim); font-variant-numeric: tabular-nums; }
#ledger .cells { display: flex; flex: 1; gap: 1px; }
#ledger .cell { flex: 1; height: 11px; min-width: 2px; border-radius: 2px; background: var(--due); }
.cell.filed { background: var(--filed) !important; }
.cell.failed { background: var(--failed) !important; }
.cell.missed { background: var(--missed) !important; }
.cell.open { background: var(--open) !important; }
.key { display: flex; gap: .8em; flex-wrap: wrap; font-size: .8em; color: var(--dim); margin-top: .4em; }
.key span::before { content: ""; display: inline-block; width: .8em; height: .8em; border-radius: 2px; margin-right: .3em; vertical-align: -1px; background: var(--c); }
#log { margin: 0; max-height: 18em; overflow: auto; font: 12px/1.35 ui-monospace, monospace; white-space: pre-wrap; }
#products .items { display: grid; gap: .5em; }
#products img, #products video { width: 100%; border-radius: 4px; }
.wide { grid-column: 1 / -1; }
.none { color: var(--dim); }
</style>
</head>
<body data-refreshes="0">
<header><h1>Tarvel station</h1><span id="updated">loading...</span></header>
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
  <dl>
    <dt>Status</dt><dd id="status"></dd>
    <dt>Frames</dt><dd id="frames"></dd>
    <dt>Schedule</dt><dd id="schedule"></dd>
    <dt>Next shot</dt><dd id="nextDue"></dd>
    <dt>Free space</dt><dd id="free"></dd>
  </dl>
</section>
<section id="products">
  <h2>Today's products</h2>
  <div class="items"></div>
</section>
</div>
<section id="day" class="wide">
  <h2 id="ledgerTitle">Today</h2>
  <div id="ledger"></div>
  <div class="key"><span style="--c: var(--filed)">filed</span><span style="--c: var(--failed)">failed</span>
  <span style="--c: var(--missed)">missed</span><span style="--c: var(--open)">no row</span><span style="--c: var(--due)">to come</span></div>
</section>
<section class="wide">
  <h2>Log</h2>
  <pre id="log"></pre>
</section>
</main>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token");
const headers = token ? { Authorization: "Bearer " + token } : {};
const shown = new Map();

async function get(url) {
  const r = await fetch(url, { headers, cache: "no-store" });
  if (!r.ok) throw new Error(url + ": " + r.status);
  return r;
}
// With a token the files come through fetch, so the token stays out of the page.
async function setSource(img, url) {
  if (shown.get(img) === url) return;
  shown.set(img, url);
  if (!token) { img.src = url; return; }
  const blob = await (await get(url)).blob();
  if (img.src.startsWith("blob:")) URL.revokeObjectURL(img.src);
  img.src = URL.createObjectURL(blob);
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
      row.append(element("span", { className: "cell " + c.outcome, title }));
    }
    strip.append(element("div", { className: "hour" }, element("span", { className: "label" }, h + ":00"), row));
  }
}

function renderProducts(s) {
  const box = document.querySelector("#products .items");
  const key = JSON.stringify(s.products);
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  box.replaceChildren();
  const p = s.products;
  if (p.keogram) { const i = element("img", { alt: "keogram", id: "keogram" }); box.append(i); setSource(i, p.keogram); }
  if (p.cloud) { const i = element("img", { alt: "cloud cover", id: "cloud" }); box.append(i); setSource(i, p.cloud); }
  if (p.timelapse) { const v = element("video", { controls: true, muted: true, id: "timelapse" }); box.append(v); setSource(v, p.timelapse); }
  if (!box.children.length) box.append(element("div", { className: "none" }, "none yet today"));
}

function render(s) {
  text("status", s.status);
  text("frames", String(s.frames));
  const sc = s.schedule;
  text("schedule", sc.start + " to " + sc.end + ", every " + sc.interval + " min" + (s.recording ? "" : " (not recording)"));
  text("nextDue", s.nextDue || "-");
  text("free", megabytes(s.freeBytes));
  renderPictures(s);
  renderLedger(s);
  renderProducts(s);
  text("log", s.log.join("\n"));
  const log = document.getElementById("log");
  log.scrollTop = log.scrollHeight;
  text("updated", "as of " + s.time + (s.uiSeconds > 5 ? ", station busy for " + Math.round(s.uiSeconds) + " s" : ""));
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
</script>
</body>
</html>
)HTML");
}

} // namespace web_page
