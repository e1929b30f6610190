#include "status/status_page.hpp"

#include <cryptopp/sha.h>

#include "exchange/base64.hpp"

namespace corvantis {
namespace {

constexpr const char* kStyle = R"CSS(
:root { color-scheme: light dark; --bg: #fff; --fg: #1d1d1f; --muted: #666; --line: #ddd; --card: #f5f6f8;
  --good: #1a7f37; --bad: #c62828; --warn: #9a6700; --trade: #1f5fbf; }
@media (prefers-color-scheme: dark) { :root { --bg: #1b1c1e; --fg: #e8e8e8; --muted: #a0a0a0; --line: #3a3b3e;
  --card: #26272a; --good: #4ac26b; --bad: #ff6b6b; --warn: #e3b341; --trade: #6ea8ff; } }
* { box-sizing: border-box; }
body { margin: 0; padding: 12px; background: var(--bg); color: var(--fg);
  font: 14px/1.45 "Noto Sans CJK SC", "PingFang SC", "Microsoft YaHei", sans-serif; }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 4px 16px; margin-bottom: 8px; }
h1 { font-size: 20px; margin: 0; }
h2 { font-size: 16px; margin: 18px 0 6px; }
#state { font-weight: 600; }
#state.trading { color: var(--good); } #state.stopping { color: var(--warn); } #state.error { color: var(--bad); }
#updated { color: var(--muted); font-size: 12px; }
.cards { display: grid; grid-template-columns: repeat(auto-fit, minmax(150px, 1fr)); gap: 8px; }
.card { background: var(--card); border-radius: 6px; padding: 8px 10px; }
.card .label { color: var(--muted); font-size: 12px; }
.card .value { font-size: 18px; font-variant-numeric: tabular-nums; }
.scroll { overflow-x: auto; -webkit-overflow-scrolling: touch; }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th, td { padding: 4px 8px; border-bottom: 1px solid var(--line); text-align: right; white-space: nowrap; }
th:first-child, td:first-child, td.text, th.text { text-align: left; }
td.text { white-space: normal; min-width: 8em; }
th { color: var(--muted); font-weight: 500; font-size: 12px; }
.empty { color: var(--muted); padding: 6px 0; }
.chart-box { position: relative; height: 260px; }
tr.pick { cursor: pointer; }
.controls { display: flex; gap: 6px; align-items: center; margin: 4px 0; flex-wrap: wrap; }
button, select, input { font: inherit; padding: 2px 10px; background: var(--card); color: var(--fg);
  border: 1px solid var(--line); border-radius: 4px; }
button.on { border-color: var(--trade); color: var(--trade); }
#log { font: 12px/1.5 ui-monospace, "Noto Sans Mono CJK SC", monospace; background: var(--card); border-radius: 6px;
  padding: 6px 8px; max-height: 420px; overflow-y: auto; }
#log div { white-space: pre-wrap; word-break: break-all; }
.INFO { color: var(--fg); } .SUCCESS { color: var(--good); } .ERROR { color: var(--bad); }
.WARNING { color: var(--warn); } .TRADE { color: var(--trade); }
@media (max-width: 600px) { body { padding: 8px; } th, td { padding: 3px 5px; } .card .value { font-size: 16px; }
  /* On a phone the ranking keeps its market, direction, spread, sort key and state (the quotes
     go), texts wrap, and headings take two lines where they need them. */
  #markets th:nth-child(3), #markets td:nth-child(3), #markets th:nth-child(4), #markets td:nth-child(4) { display: none; }
  td.text { min-width: 0; } #markets td:first-child, #holdings td:nth-child(2) { min-width: 6em; }
  th { white-space: normal; } }
)CSS";

// refresh awaits all six answers together: if one fails, no panel changes and logAfter stays, so
// the next poll asks for the same log lines again. The token comes from the page's own address and
// goes out as a Bearer header, except for chart.js, since a script element cannot send headers.
// Data and Chart.js may arrive in either order; lastChart lets the later one draw. In drawChart
// each point rises over its 900 seconds: volumes 40 at midnight and 60 a quarter hour later give 0
// at 00:00, 40 at 00:15 and 100 at 00:30, cut off at the present.
constexpr const char* kScript = R"JS(
"use strict";
const token = new URLSearchParams(location.search).get("token") || "";
const $ = (id) => document.getElementById(id);
let logAfter = 0, chartSpan = "today", chart = null, lastChart = null;
const logLines = [];

function fmt(v, digits) { return (v === null || v === undefined) ? "-" : Number(v).toFixed(digits); }
function cell(row, text, cls) { const td = document.createElement("td"); td.textContent = text; if (cls) td.className = cls; row.appendChild(td); }
function fill(tableId, rows, makeCells) {
  const body = $(tableId).tBodies[0];
  const fresh = document.createElement("tbody");
  for (const r of rows) { const tr = document.createElement("tr"); makeCells(tr, r); fresh.appendChild(tr); }
  body.replaceWith(fresh);
  $(tableId + "-empty").hidden = rows.length > 0;
}
async function get(path) {
  const res = await fetch(path, { headers: { "Authorization": "Bearer " + token }, cache: "no-store" });
  if (res.status === 401) throw new Error("401");
  if (!res.ok) throw new Error("HTTP " + res.status);
  return res.json();
}
function timeText(at, withDate) {
  const d = new Date(at * 1000), p = (n) => String(n).padStart(2, "0");
  const t = p(d.getHours()) + ":" + p(d.getMinutes()) + ":" + p(d.getSeconds());
  return withDate ? d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate()) + " " + t : t;
}
function showStatus(s) {
  const state = $("state");
  state.textContent = s.state + (s.clock_ahead_s !== null && s.clock_ahead_s !== undefined && Math.abs(s.clock_ahead_s) > 5
      ? "（本机时钟" + (s.clock_ahead_s > 0 ? "偏快" : "偏慢") + "约 " + Math.abs(s.clock_ahead_s) + " 秒）" : "");
  state.className = s.trading ? "trading" : (s.live_workers > 0 ? "stopping" : "");
  $("today-volume").textContent = fmt(s.today.volume, 2) + " U";
  $("today-loss").textContent = fmt(s.today.loss, 4) + " / " + fmt(s.today.measured_loss, 4) + " U";
  $("today-rounds").textContent = s.today.rounds;
  $("all-volume").textContent = fmt(s.all_time.volume, 2) + " U";
  $("today-rate").textContent = fmt(s.today.loss_per_10k, 2) + " U";
  $("all-rate").textContent = fmt(s.all_time.loss_per_10k, 2) + " U";
  // Paper trading says so in the title and the heading as well as in the state line.
  const title = s.paper ? "Corvantis 状态（" + s.mode + "）" : "Corvantis 状态";
  if (document.title !== title) { document.title = title; $("title").textContent = title; }
  $("accounts-count").textContent = s.trading_accounts + " / " + s.accounts;
  $("markets-count").textContent = s.markets;
}
function showAccounts(a) {
  fill("accounts", a.accounts, (tr, r) => {
    cell(tr, r.note, "text"); cell(tr, r.state, "text");
    cell(tr, fmt(r.today.volume, 2)); cell(tr, r.today.rounds); cell(tr, fmt(r.today.loss, 4)); cell(tr, fmt(r.today.measured_loss, 4));
    cell(tr, fmt(r.today.loss_per_10k, 2));
    cell(tr, fmt(r.all_time.volume, 2)); cell(tr, r.all_time.rounds); cell(tr, fmt(r.all_time.loss, 4)); cell(tr, fmt(r.all_time.measured_loss, 4));
    cell(tr, fmt(r.all_time.loss_per_10k, 2));
    cell(tr, r.balance_usdt === null ? "-" : fmt(r.balance_usdt, 2) + (r.share_value ? " (+" + fmt(r.share_value, 2) + ")" : ""));
    cell(tr, r.holding_shares > 0 ? fmt(r.holding_shares, 4) : "");
  });
}
function showAccountChoices(a) {
  const select = $("control-account"), chosen = select.value;
  const wanted = a.accounts.map((r) => r.address + "|" + r.note).join("\n");
  if (select.dataset.list === wanted) return;
  select.dataset.list = wanted;
  select.replaceChildren(...a.accounts.map((r) => { const o = document.createElement("option"); o.value = r.address; o.textContent = r.note; return o; }));
  if (chosen) select.value = chosen;
}
// Actions need the control token, typed here and sent in a header only (never in the address).
async function act(action, args) {
  const result = $("control-result");
  try {
    const res = await fetch("api/control/" + action, { method: "POST", cache: "no-store", body: JSON.stringify(args || {}),
      headers: { "Authorization": "Bearer " + token, "X-Corvantis-Control": $("control-token").value, "Content-Type": "application/json" } });
    const text = await res.text();
    let message = text;
    try { message = JSON.parse(text).message; } catch (e) { /* a refusal is plain text */ }
    result.textContent = (res.ok ? "✅ " : "❌ ") + (message || "HTTP " + res.status);
    result.className = res.ok ? "SUCCESS" : "ERROR";
  } catch (e) {
    result.textContent = "❌ 与程序的连接中断";
    result.className = "ERROR";
  }
  refresh();
}
$("stop-trading").addEventListener("click", () => act("stop"));
$("start-trading").addEventListener("click", () => act("start"));
$("pause-account").addEventListener("click", () => act("pause", { account: $("control-account").value }));
$("resume-account").addEventListener("click", () => act("resume", { account: $("control-account").value }));
$("sell-holding").addEventListener("click", () => act("sell", { account: $("control-account").value, token: $("control-token-id").value.trim() }));
$("adopt-holding").addEventListener("click", () => act("adopt", { account: $("control-account").value, token: $("control-token-id").value.trim() }));
// A row of a holding (or of shares not the program's) clicked fills the control's account and token.
function pick(address, tokenId) {
  const select = $("control-account");
  for (const o of select.options) if (o.value.toLowerCase() === address) select.value = o.value;
  $("control-token-id").value = tokenId;
}
function showHoldings(h) {
  const rows = [];
  for (const x of h.held) rows.push([x.account, x.market, x.direction, fmt(x.shares, 4), "持有 (token " + x.token_id + ")", x.address, x.token_id]);
  for (const x of h.set_aside) rows.push([x.account, x.market, "", "", "已搁置: " + x.reason]);
  for (const x of h.unconfirmed) rows.push([x.account, x.market, x.direction, fmt(x.amount, 4) + " " + x.unit, (x.side === "BUY" ? "买入" : "卖出") + "未确认" + (x.order_key ? " " + x.order_key.slice(0, 10) + "…" : "")]);
  for (const x of (h.not_ours || [])) rows.push([x.account, "token " + x.token_id.slice(0, 12), "", fmt(x.shares, 4), x.note, x.address, x.token_id]);
  fill("holdings", rows, (tr, r) => {
    cell(tr, r[0], "text"); cell(tr, r[1], "text"); cell(tr, r[2], "text"); cell(tr, r[3]); cell(tr, r[4], "text");
    if (r[6]) { tr.className = "pick"; tr.title = "点击填入控制栏"; tr.addEventListener("click", () => pick(r[5], r[6])); }
  });
}
function showMarkets(m) {
  fill("markets", m.markets, (tr, r) => {
    cell(tr, r.title, "text"); cell(tr, r.direction, "text"); cell(tr, fmt(r.bid, 1)); cell(tr, fmt(r.ask, 1));
    cell(tr, fmt(r.spread, 1)); cell(tr, fmt(r.loss, 4)); cell(tr, r.valid ? "✅" : "❌");
  });
}
function drawLog() {
  const level = $("log-level").value, box = $("log");
  const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 8;
  const fresh = document.createDocumentFragment();
  const today = new Date(); today.setHours(0, 0, 0, 0);
  for (const l of logLines) {
    if (level && l.level !== level) continue;
    const div = document.createElement("div");
    div.className = l.level;
    div.textContent = "[" + timeText(l.at, l.at * 1000 < today.getTime()) + "] [" + l.level + "] " + l.message;
    fresh.appendChild(div);
  }
  box.replaceChildren(fresh);
  if (atBottom) box.scrollTop = box.scrollHeight;
}
function addLog(l) {
  for (const line of l.lines) logLines.push(line);
  while (logLines.length > 200) logLines.shift();
  logAfter = l.next;
  if (l.lines.length > 0 || !$("log").hasChildNodes()) drawLog();
}
function drawChart(c) {
  lastChart = c;
  if (typeof Chart === "undefined") return;  // drawn once Chart.js has loaded
  const today = chartSpan === "today", from = today ? c.midnight : c.midnight - 6 * 86400, now = Math.max(c.now, from + 60);
  const volume = [{ x: from, y: 0 }], loss = [{ x: from, y: 0 }], measured = [{ x: from, y: 0 }];
  let v = 0, l = 0, m = 0;
  for (const p of c.points) {
    if (p.at < from) continue;
    // A point counts its quarter hour: the sums rise from its start to its end.
    volume.push({ x: p.at, y: v }); loss.push({ x: p.at, y: l }); measured.push({ x: p.at, y: m });
    v += p.volume; l += p.loss; m += p.measured_loss;
    const at = Math.min(p.at + 900, now);
    volume.push({ x: at, y: v }); loss.push({ x: at, y: l }); measured.push({ x: at, y: m });
  }
  volume.push({ x: now, y: v }); loss.push({ x: now, y: l }); measured.push({ x: now, y: m });
  const data = { datasets: [
    { label: "累计交易量 (U)", data: volume, yAxisID: "y", borderColor: "#1f5fbf", backgroundColor: "#1f5fbf", pointRadius: 0, stepped: false },
    { label: "累计预计损耗 (U)", data: loss, yAxisID: "y1", borderColor: "#c62828", backgroundColor: "#c62828", pointRadius: 0 },
    { label: "累计实际损耗 (U)", data: measured, yAxisID: "y1", borderColor: "#9a6700", backgroundColor: "#9a6700", pointRadius: 0 } ] };
  // Ticks on whole hours (every 3) today, on midnights over 7 days.
  const step = today ? 3 * 3600 : 86400;
  const x = { type: "linear", min: from, max: now,
    afterBuildTicks: (axis) => { const t = []; for (let at = from; at <= now; at += step) t.push({ value: at }); axis.ticks = t; },
    ticks: { callback: (value) => timeText(value, !today).slice(today ? 0 : 5, today ? 5 : 10) } };
  if (chart) { chart.data = data; chart.options.scales.x = x; chart.update("none"); return; }
  chart = new Chart($("chart"), { type: "line", data, options: { animation: false, maintainAspectRatio: false, parsing: false,
    interaction: { mode: "nearest", axis: "x", intersect: false },
    plugins: { tooltip: { callbacks: { title: (items) => items.length ? timeText(items[0].parsed.x, true) : "" } } },
    scales: { x, y: { position: "left", beginAtZero: true, title: { display: true, text: "交易量 (U)" } },
              y1: { position: "right", beginAtZero: true, grid: { drawOnChartArea: false }, title: { display: true, text: "损耗 (U)" } } } } });
}
async function refresh() {
  try {
    const [s, a, h, m, l, c] = await Promise.all([get("api/status"), get("api/accounts"), get("api/holdings"),
      get("api/markets"), get("api/log?after=" + logAfter), get("api/chart")]);
    showStatus(s); showAccounts(a); showAccountChoices(a); showHoldings(h); showMarkets(m); addLog(l); drawChart(c);
    $("updated").textContent = "更新于 " + timeText(s.now, false);
  } catch (e) {
    $("state").className = "error";
    $("state").textContent = e.message === "401" ? "令牌无效：请使用程序启动时给出的地址" : "与程序的连接中断，正在重试…";
  }
}
$("log-level").addEventListener("change", drawLog);
for (const b of document.querySelectorAll("[data-span]")) b.addEventListener("click", () => {
  chartSpan = b.dataset.span;
  for (const o of document.querySelectorAll("[data-span]")) o.classList.toggle("on", o === b);
  if (lastChart) drawChart(lastChart);
});
const chartScript = document.createElement("script");
chartScript.src = "chart.js?token=" + encodeURIComponent(token);
chartScript.onload = () => { if (lastChart) drawChart(lastChart); };
chartScript.onerror = () => { $("chart-missing").hidden = false; };
document.head.appendChild(chartScript);
refresh();
setInterval(refresh, 2000);
)JS";

constexpr const char* kBody = R"HTML(
<header><h1 id="title">Corvantis 状态</h1><span id="state">正在连接…</span><span id="updated"></span></header>
<div class="cards">
  <div class="card"><div class="label">今日交易量</div><div class="value" id="today-volume">-</div></div>
  <div class="card"><div class="label">今日损耗 预计 / 实际</div><div class="value" id="today-loss">-</div></div>
  <div class="card"><div class="label">今日成交轮数</div><div class="value" id="today-rounds">-</div></div>
  <div class="card"><div class="label">累计交易量</div><div class="value" id="all-volume">-</div></div>
  <div class="card"><div class="label">今日每万U损耗（实际）</div><div class="value" id="today-rate">-</div></div>
  <div class="card"><div class="label">累计每万U损耗（实际）</div><div class="value" id="all-rate">-</div></div>
  <div class="card"><div class="label">交易中账户 / 全部</div><div class="value" id="accounts-count">-</div></div>
  <div class="card"><div class="label">扫描到的代币</div><div class="value" id="markets-count">-</div></div>
</div>
<h2>控制</h2>
<div class="controls" id="control">
  <input id="control-token" type="password" placeholder="控制令牌（control_token）" autocomplete="off" size="24">
  <button id="stop-trading">⏹️ 停止交易</button><button id="start-trading">🚀 开始交易</button>
  <select id="control-account" aria-label="账户"></select><button id="pause-account">暂停账户</button><button id="resume-account">恢复账户</button>
  <input id="control-token-id" placeholder="持仓的 token ID" autocomplete="off" size="20" aria-label="token ID"><button id="sell-holding">立即卖出该持仓</button><button id="adopt-holding" title="把链上非本程序的成交计入本程序的持仓并卖出">接管并卖出</button>
  <span id="control-result"></span>
</div>
<h2>账户</h2>
<div class="scroll"><table id="accounts"><thead><tr><th>账户</th><th class="text">状态</th>
  <th>今日交易量(U)</th><th>今日轮数</th><th>今日预计损耗(U)</th><th>今日实际损耗(U)</th><th>今日每万U损耗(U)</th>
  <th>累计交易量(U)</th><th>累计轮数</th><th>累计预计损耗(U)</th><th>累计实际损耗(U)</th><th>累计每万U损耗(U)</th><th>余额(U)</th><th>持仓(份)</th></tr></thead>
  <tbody></tbody></table></div>
<div class="empty" id="accounts-empty" hidden>没有账户</div>
<h2>持仓、搁置与未确认订单</h2>
<div class="scroll"><table id="holdings"><thead><tr><th>账户</th><th class="text">市场</th><th class="text">方向</th><th>份额</th><th class="text">状态</th></tr></thead>
  <tbody></tbody></table></div>
<div class="empty" id="holdings-empty" hidden>没有持仓</div>
<h2>交易量与损耗</h2>
<div class="controls"><button data-span="today" class="on">今日</button><button data-span="week">7 天</button></div>
<div class="chart-box"><canvas id="chart"></canvas></div>
<div class="empty" id="chart-missing" hidden>图表不可用（未安装 libjs-chart.js）</div>
<h2>价差排行（前 20）</h2>
<div class="scroll"><table id="markets"><thead><tr><th>市场</th><th class="text">方向</th><th>买一(×100)</th><th>卖一(×100)</th><th>价差(×100)</th><th>预计损耗(U)</th><th>可交易</th></tr></thead>
  <tbody></tbody></table></div>
<div class="empty" id="markets-empty" hidden>尚无扫描结果</div>
<h2>日志（最近 200 行）</h2>
<div class="controls"><label for="log-level">级别</label><select id="log-level">
  <option value="">全部</option><option>INFO</option><option>SUCCESS</option><option>TRADE</option><option>WARNING</option><option>ERROR</option></select></div>
<div id="log"></div>
)HTML";

// Returns a hash source in the form a Content-Security-Policy expects: the algorithm's name, a
// dash, then the digest in base64. The browser hashes the element's text itself and compares, so
// `text` must be exactly what stands between the tags, with nothing trimmed.
std::string hash_of(const std::string& text) {
  CryptoPP::SHA256 sha;
  std::uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  // The digest is taken over the UTF-8 bytes as stored, which is also how the browser encodes the
  // text before hashing. This matters because the script contains Chinese text.
  sha.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
  // The raw digest bytes are encoded, not their hexadecimal form; a policy would not match a hash
  // written in hex.
  return "sha256-" + base64_encode(digest, sizeof digest);
}

// Assembles the document and its two hashes from the same constants, which keeps them in step.
StatusPage make_page() {
  StatusPage page;
  // The referrer rule keeps the page's address, which carries the token in its query, out of the
  // Referer header of later requests. The empty data: icon stops the browser from asking the
  // server for a favicon.
  page.html = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
              "<meta name=\"referrer\" content=\"no-referrer\"><link rel=\"icon\" href=\"data:,\">"
              "<title>Corvantis 状态</title><style>";
  // The tags stand directly against the constant, so the element's text is kStyle byte for byte,
  // including the line break after its opening delimiter. A blank or newline added between them
  // would make the hash fail and leave the page unstyled.
  page.html.append(kStyle).append("</style></head><body>").append(kBody);
  // The script comes after the body because it looks up elements such as log-level and the span
  // buttons as soon as it runs; placed in the head, it would find none of them. As with the style,
  // nothing may be put between the tags and kScript.
  page.html.append("<script>").append(kScript).append("</script></body></html>\n");
  // Hashes the constant alone, without its tags, as the policy rule is defined on the element's
  // content.
  page.style_hash = hash_of(kStyle);
  // Covers the inline script only; chart.js is loaded by address, so a policy has to allow it in
  // another way.
  page.script_hash = hash_of(kScript);
  return page;
}

}  // namespace

// Hands out the one shared page; callers get a const reference that stays valid until the
// program's static objects are destroyed.
const StatusPage& status_page() {
  // Built on the first call and reused after that, so the joining and hashing happen once. C++
  // makes this initialisation thread-safe: calls that arrive meanwhile wait for it to finish.
  static const StatusPage page = make_page();
  return page;
}

}  // namespace corvantis
