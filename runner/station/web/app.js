// The station page: the channels as cards, a channel's live chart, its steps, events and files, and the
// controls. Everything comes from the station's API under /api/v1 with the token as a Bearer header (kept
// in sessionStorage, never a cookie); the event stream is read through fetch() because EventSource cannot
// send that header.
"use strict";

(function () {
  const kTokenKey = "kt5810.token";
  const kApi = "/api/v1";
  // Rows asked for at once when a chart loads a test; the API's largest page.
  const kRowsPage = 100000;

  const $ = (id) => document.getElementById(id);

  const page = {
    token: sessionStorage.getItem(kTokenKey) || "",
    station: null,          // the last station object
    channels: new Map(),    // "instrument/n" -> channel object
    cards: new Map(),       // "instrument/n" -> the overview card's element
    stream: null,           // the event stream's AbortController
    lastEventId: 0,
    view: null,             // {instrument, channel} of the channel view, or null on the overview
    chart: null,            // the channel view's chart (Chart below)
    testId: undefined,      // the test the channel view shows (null: the channel has none)
    steps: [],              // the shown test's step texts
    gaps: 0,                // the stream's gaps: events the station no longer held
  };
  // The page's state, for the browser test and the benchmark that drive it.
  window.stationPage = page;

  const key = (instrument, channel) => instrument + "/" + channel;

  // ---- numbers and times, the same in every locale

  function fixed(value, decimals, unit) {
    return typeof value === "number" && isFinite(value) ? value.toFixed(decimals) + " " + unit : "–";
  }

  function duration(seconds) {
    if (typeof seconds !== "number" || !isFinite(seconds)) return "–";
    const negative = seconds < 0;
    let s = Math.floor(Math.abs(seconds));
    const d = Math.floor(s / 86400);
    s -= d * 86400;
    const h = Math.floor(s / 3600);
    s -= h * 3600;
    const m = Math.floor(s / 60);
    s -= m * 60;
    const two = (n) => (n < 10 ? "0" : "") + n;
    return (negative ? "-" : "") + (d > 0 ? d + "d " : "") + h + ":" + two(m) + ":" + two(s);
  }

  // ---- the API

  class Unauthorized extends Error {}

  async function api(method, path, body) {
    const options = { method, headers: { Authorization: "Bearer " + page.token }, cache: "no-store" };
    if (body !== undefined) {
      options.headers["Content-Type"] = "application/json";
      options.body = JSON.stringify(body);
    }
    const response = await fetch(kApi + path, options);
    if (response.status === 401) {
      showLogin("The station refused the token.");
      throw new Unauthorized();
    }
    const type = response.headers.get("Content-Type") || "";
    const data = type.includes("json") ? await response.json() : await response.text();
    return { status: response.status, data };
  }

  function quietly(promise) {
    return promise.catch((e) => {
      if (!(e instanceof Unauthorized)) console.error(e);
    });
  }

  // ---- login

  // A refused token is forgotten; one the station could not be asked about (it is down) is kept in the
  // field to try again.
  function showLogin(message, keep) {
    stopStream();
    const token = page.token;
    page.token = "";
    if (!keep) sessionStorage.removeItem(kTokenKey);
    $("overview").hidden = true;
    $("channel").hidden = true;
    $("link").hidden = true;
    $("logout").hidden = true;
    $("login").hidden = false;
    $("login-error").textContent = message || "";
    $("token").value = keep ? token : "";
    $("token").focus();
  }

  async function logIn(token) {
    page.token = token;
    const answer = await api("GET", "/station");
    if (answer.status !== 200) throw new Error(answer.data.error || "the station answered " + answer.status);
    sessionStorage.setItem(kTokenKey, token);
    $("login").hidden = true;
    $("logout").hidden = false;
    takeStation(answer.data);
    startStream();
    route();
  }

  $("login-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const token = $("token").value.trim();
    logIn(token).catch((error) => {
      if (!(error instanceof Unauthorized)) $("login-error").textContent = String(error.message || error);
    });
  });
  $("logout").addEventListener("click", () => showLogin(""));

  // ---- the overview

  function takeStation(station) {
    page.station = station;
    page.channels.clear();
    for (const instrument of station.instruments || []) {
      for (const channel of instrument.channels || []) page.channels.set(key(channel.instrument, channel.channel), noteStepStart(channel));
    }
    const parts = [];
    if (station.version) parts.push("version " + station.version);
    if (station.started) parts.push("up since " + station.started);
    $("station-line").textContent = parts.join(" · ");
    showDatabase(station.database);
    buildOverview();
  }

  // The lab database's state, when the station has one: connected or not, rows behind, the last error
  // (the station gives its URL without the password).
  function showDatabase(database) {
    const line = $("database-line");
    $("lab-link").hidden = !database;
    line.hidden = !database;
    if (!database) return;
    const parts = ["Lab database " + database.url, database.connected ? "connected" : "not connected"];
    parts.push(database.behind + (database.behind === 1 ? " row behind" : " rows behind"));
    if (database.error) parts.push(database.error);
    line.textContent = parts.join(" · ");
    line.classList.toggle("down", !database.connected || database.behind > 0);
  }

  // The header's database state follows the station every few seconds.
  setInterval(() => {
    if (!page.token || !page.station || !page.station.database) return;
    quietly(
      api("GET", "/station").then((answer) => {
        if (answer.status === 200) {
          page.station.database = answer.data.database;
          showDatabase(answer.data.database);
        }
      })
    );
  }, 5000);

  function buildOverview() {
    const root = $("instruments");
    root.textContent = "";
    page.cards.clear();
    for (const instrument of page.station.instruments || []) {
      const block = document.createElement("section");
      block.className = "instrument";
      block.dataset.instrument = instrument.name;
      const title = document.createElement("h2");
      title.textContent = instrument.name + " ";
      const about = document.createElement("span");
      about.className = "muted";
      const facts = [instrument.identity || instrument.resource || (instrument.emulate ? "emulator" : "")];
      if (instrument.connected === false) facts.push("not connected" + (instrument.error ? ": " + instrument.error : ""));
      about.textContent = facts.filter(Boolean).join(" · ");
      title.appendChild(about);
      block.appendChild(title);
      const cards = document.createElement("div");
      cards.className = "cards";
      for (const channel of instrument.channels || []) {
        const card = makeCard(channel);
        page.cards.set(key(channel.instrument, channel.channel), card);
        cards.appendChild(card);
      }
      block.appendChild(cards);
      root.appendChild(block);
    }
  }

  // A card is built once and then only its texts change, so that updates many times a second leave the
  // document's size alone.
  function makeCard(channel) {
    const card = document.createElement("article");
    card.className = "card";
    card.dataset.instrument = channel.instrument;
    card.dataset.channel = String(channel.channel);
    card.innerHTML =
      '<header><h3><a></a></h3><span class="state"></span></header>' +
      '<p class="why"></p><p class="test"></p><p class="step"></p>' +
      '<dl class="values">' +
      '<div><dt>Voltage</dt><dd data-value="voltage"></dd></div>' +
      '<div><dt>Current</dt><dd data-value="current"></dd></div>' +
      '<div><dt>Max temp.</dt><dd data-value="temperature"></dd></div>' +
      '<div><dt>Capacity</dt><dd data-value="capacity"></dd></div>' +
      "</dl>" +
      '<progress max="1" value="0"></progress><p class="progress"></p>' +
      '<div class="actions">' +
      '<button type="button" data-action="start">Start…</button>' +
      '<button type="button" data-action="pause">Pause</button>' +
      '<button type="button" data-action="continue">Continue</button>' +
      '<button type="button" data-action="stop" class="danger">Stop</button>' +
      "</div>";
    const link = card.querySelector("h3 a");
    link.href = "#/" + encodeURIComponent(channel.instrument) + "/" + channel.channel;
    link.textContent = channel.name || "CH" + channel.channel;
    card.querySelector(".actions").addEventListener("click", (e) => {
      const action = e.target.dataset && e.target.dataset.action;
      if (action) act(action, card.dataset.instrument, Number(card.dataset.channel));
    });
    fillCard(card, channel);
    return card;
  }

  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function fillCard(card, channel) {
    const state = channel.state || "idle";
    const ended = channel.ended;
    card.className = "card state-" + state + (state === "ended" && ended ? " ended-" + ended.status : "");
    card.dataset.state = state;
    setText(card.querySelector(".state"), state);
    const why = card.querySelector(".why");
    let whyText = "";
    if (state === "ended" && ended) whyText = ended.status + (ended.reason ? ": " + ended.reason : "");
    if (channel.queue && channel.queue.length) {
      whyText += (whyText ? " · " : "") + channel.queue.length + " queued";
    }
    setText(why, whyText);
    why.hidden = !whyText;
    const test = card.querySelector(".test");
    setText(test, channel.test_name || (channel.test ? "test " + channel.test : "no test"));
    const step = card.querySelector(".step");
    setText(step, stepText(channel));
    step.hidden = !channel.step;
    const row = channel.last_row;
    setText(card.querySelector('[data-value="voltage"]'), fixed(row && row.voltage, 3, "V"));
    setText(card.querySelector('[data-value="current"]'), fixed(row && row.current, 3, "A"));
    setText(card.querySelector('[data-value="temperature"]'), fixed(row && row.temperature_max, 1, "°C"));
    setText(card.querySelector('[data-value="capacity"]'), fixed(row && row.capacity, 3, "Ah"));
    const progress = channel.progress;
    const bar = card.querySelector("progress");
    const line = card.querySelector(".progress");
    if (progress) {
      const done = state === "ended" && ended && ended.status === "completed" ? progress.cycles : Math.max(0, progress.cycle - 1);
      bar.hidden = !(progress.cycles > 0);
      bar.max = Math.max(1, progress.cycles || 1);
      bar.value = Math.min(done, bar.max);
      const cycles = progress.cycles > 0 ? "cycle " + progress.cycle + " of " + progress.cycles : "cycle " + progress.cycle;
      setText(line, cycles + (progress.estimate ? " · " + progress.estimate : ""));
      line.hidden = false;
    } else {
      bar.hidden = true;
      line.hidden = true;
    }
    const busy = state === "running" || state === "paused" || state === "queued";
    const start = card.querySelector('[data-action="start"]');
    setText(start, busy ? "Queue…" : "Start…");
    card.querySelector('[data-action="pause"]').hidden = state !== "running";
    card.querySelector('[data-action="continue"]').hidden = state !== "paused";
    card.querySelector('[data-action="stop"]').hidden = !(state === "running" || state === "paused");
  }

  // "Step 2: Charge at 1 A until 4.2 V · 0:12:30"; the step's time runs on with the rows after the
  // channel object said it.
  function stepText(channel) {
    const step = channel.step;
    if (!step) return "";
    let time = step.time;
    if (channel.last_row && typeof channel.stepStart === "number") time = channel.last_row.test_time - channel.stepStart;
    return "Step " + step.number + ": " + (step.text || "") + " · " + duration(time);
  }

  // The test time the step began at, so that its time runs on with the rows.
  function noteStepStart(channel) {
    if (channel.step && channel.last_row) channel.stepStart = channel.last_row.test_time - channel.step.time;
    return channel;
  }

  function takeChannel(channel) {
    const k = key(channel.instrument, channel.channel);
    page.channels.set(k, noteStepStart(channel));
    const card = page.cards.get(k);
    if (card) fillCard(card, channel);
    if (page.view && key(page.view.instrument, page.view.channel) === k) showChannelView(channel);
  }

  function takeRow(row) {
    const k = key(row.instrument, row.channel);
    const channel = page.channels.get(k);
    if (!channel) return;
    if (channel.test === row.test) {
      channel.last_row = row;
      const card = page.cards.get(k);
      if (card) fillCard(card, channel);
      if (page.view && key(page.view.instrument, page.view.channel) === k) fillCard($("channel-card").firstChild, channel);
    }
    if (page.chart && page.testId === row.test) page.chart.addRow(row.row, row.test_time, row.voltage, row.current, row.step);
  }

  // ---- controls

  function act(action, instrument, channel) {
    const path = "/instruments/" + encodeURIComponent(instrument) + "/channels/" + channel + "/";
    const name = instrument + " CH" + channel;
    if (action === "start") return openStart(instrument, channel);
    if (action === "stop") {
      return confirmStop(name).then((yes) => {
        if (yes) return control(path + "stop");
      });
    }
    return control(path + action);
  }

  async function control(path) {
    try {
      const answer = await api("POST", path, {});
      if (answer.status === 200 && answer.data.channel) takeChannel(answer.data.channel);
      else if (answer.status >= 400) alertLine(answer.data.error || "the station answered " + answer.status);
    } catch (e) {
      if (!(e instanceof Unauthorized)) alertLine(String(e.message || e));
    }
  }

  function alertLine(text) {
    const line = $("station-line");
    line.textContent = text;
    line.classList.add("error");
    setTimeout(() => line.classList.remove("error"), 8000);
  }

  function confirmStop(name) {
    const dialog = $("confirm-dialog");
    $("confirm-text").textContent = "Stop the test on " + name + "? Its output goes off and the test ends.";
    dialog.returnValue = "";
    dialog.showModal();
    return new Promise((resolve) => {
      dialog.addEventListener("close", () => resolve(dialog.returnValue === "yes"), { once: true });
    });
  }

  // The start dialog: the profile is checked before Start is offered, and every edit checks it again.
  const start = { instrument: "", channel: 0, checked: null, timer: 0, sequence: 0 };

  function openStart(instrument, channel) {
    start.instrument = instrument;
    start.channel = channel;
    const current = page.channels.get(key(instrument, channel));
    const busy = current && (current.state === "running" || current.state === "paused" || current.state === "queued");
    $("start-target").textContent = instrument + " CH" + channel;
    $("start-queue").checked = !!busy;
    $("start-queue-line").hidden = !busy;
    $("start-error").textContent = "";
    $("start-file").value = "";
    invalidateCheck();
    if ($("start-text").value.trim()) scheduleCheck(0);
    $("start-dialog").showModal();
  }

  function invalidateCheck() {
    start.checked = null;
    $("start-go").disabled = true;
    $("start-check").textContent = "";
  }

  function scheduleCheck(delay) {
    invalidateCheck();
    clearTimeout(start.timer);
    start.timer = setTimeout(runCheck, delay);
  }

  async function runCheck() {
    const text = $("start-text").value;
    if (!text.trim()) return;
    const sequence = ++start.sequence;
    try {
      const answer = await api("POST", "/check", { profile: text, name: $("start-name").value || "profile.toml" });
      if (sequence !== start.sequence) return;
      if (answer.status !== 200) {
        $("start-error").textContent = answer.data.error || "the station answered " + answer.status;
        return;
      }
      showCheck(answer.data);
      start.checked = answer.data.valid ? text : null;
      $("start-go").disabled = !answer.data.valid;
    } catch (e) {
      if (!(e instanceof Unauthorized)) $("start-error").textContent = String(e.message || e);
    }
  }

  function stepLine(step) {
    if (typeof step === "string") return step;
    if (step && typeof step === "object") return step.text || step.do || JSON.stringify(step);
    return String(step);
  }

  function showCheck(check) {
    const box = $("start-check");
    box.textContent = "";
    const head = document.createElement("p");
    head.className = check.valid ? "valid" : "invalid";
    head.textContent = check.valid ? "The profile holds." : "Refused: " + check.error;
    box.appendChild(head);
    const list = (items, className) => {
      if (!items || !items.length) return;
      const ul = document.createElement("ul");
      for (const item of items) {
        const li = document.createElement("li");
        if (className) li.className = className;
        li.textContent = stepLine(item);
        ul.appendChild(li);
      }
      box.appendChild(ul);
    };
    list(check.warnings, "warning");
    list(check.steps);
    if (check.estimate) {
      const p = document.createElement("p");
      p.className = "estimate";
      p.textContent = check.estimate;
      box.appendChild(p);
    }
  }

  $("start-file").addEventListener("change", async () => {
    const file = $("start-file").files[0];
    if (!file) return;
    $("start-text").value = await file.text();
    $("start-name").value = file.name;
    scheduleCheck(0);
  });
  $("start-text").addEventListener("input", () => scheduleCheck(400));
  $("start-name").addEventListener("input", () => scheduleCheck(400));
  $("start-check-button").addEventListener("click", () => scheduleCheck(0));
  $("start-cancel").addEventListener("click", () => $("start-dialog").close());
  $("start-go").addEventListener("click", async () => {
    const text = $("start-text").value;
    if (start.checked !== text) return scheduleCheck(0);
    $("start-go").disabled = true;
    const path = "/instruments/" + encodeURIComponent(start.instrument) + "/channels/" + start.channel + "/start";
    try {
      const body = { profile: text, name: $("start-name").value || "profile.toml", queue: $("start-queue").checked };
      const answer = await api("POST", path, body);
      if (answer.status === 201) {
        $("start-dialog").close();
        location.hash = "#/" + encodeURIComponent(start.instrument) + "/" + start.channel;
        return;
      }
      if (answer.data.check) showCheck(answer.data.check);
      $("start-error").textContent = answer.data.error || "the station answered " + answer.status;
      $("start-go").disabled = false;
    } catch (e) {
      if (!(e instanceof Unauthorized)) $("start-error").textContent = String(e.message || e);
      $("start-go").disabled = false;
    }
  });

  // ---- the event stream: fetch() with a streaming body, frames parsed here, resumed after a break with
  // Last-Event-ID so that nothing is missed.

  function stopStream() {
    if (page.stream) page.stream.abort();
    page.stream = null;
  }

  function linkState(text, down) {
    const link = $("link");
    link.hidden = false;
    link.textContent = text;
    link.classList.toggle("down", !!down);
  }

  function startStream() {
    stopStream();
    const controller = new AbortController();
    page.stream = controller;
    let delay = 1000;
    const run = async () => {
      while (page.stream === controller) {
        try {
          const headers = { Authorization: "Bearer " + page.token, Accept: "text/event-stream" };
          if (page.lastEventId > 0) headers["Last-Event-ID"] = String(page.lastEventId);
          const response = await fetch(kApi + "/events", { headers, signal: controller.signal, cache: "no-store" });
          if (response.status === 401) {
            if (page.stream === controller) showLogin("The station refused the token.");
            return;
          }
          if (!response.ok || !response.body) throw new Error("the event stream answered " + response.status);
          linkState("live", false);
          delay = 1000;
          await readFrames(response.body, controller);
        } catch (e) {
          if (controller.signal.aborted) return;
        }
        if (page.stream !== controller) return;
        linkState("reconnecting…", true);
        await new Promise((resolve) => setTimeout(resolve, delay));
        delay = Math.min(delay * 2, 10000);
      }
    };
    run();
  }

  async function readFrames(body, controller) {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let buffer = "";
    while (page.stream === controller) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      buffer = buffer.replace(/\r\n?/g, "\n");
      let end;
      while ((end = buffer.indexOf("\n\n")) >= 0) {
        const frame = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        takeFrame(frame);
      }
    }
  }

  function takeFrame(frame) {
    let id = null;
    let type = "message";
    const data = [];
    for (const line of frame.split("\n")) {
      if (!line || line[0] === ":") continue;
      const colon = line.indexOf(":");
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? "" : line.slice(colon + 1);
      if (value[0] === " ") value = value.slice(1);
      if (field === "id") id = value;
      else if (field === "event") type = value;
      else if (field === "data") data.push(value);
    }
    if (id !== null && /^\d+$/.test(id)) page.lastEventId = Number(id);
    if (!data.length) return;
    let object;
    try {
      object = JSON.parse(data.join("\n"));
    } catch (e) {
      return;
    }
    takeEvent(type, object);
  }

  function takeEvent(type, object) {
    if (type === "row") takeRow(object);
    else if (type === "channel") takeChannel(object);
    else if (type === "event") takeLogEvent(object);
    else if (type === "test") {
      quietly(refreshStation());
      if (object.id === page.testId) quietly(refreshFiles(object.id)); // an ended test has more files
    }
    else if (type === "gap") {
      page.gaps++;
      // The station no longer holds what happened while the page was away: take the state afresh and the
      // shown test's rows from its table.
      quietly(refreshStation());
      if (page.chart && page.testId != null) quietly(loadRows(page.chart, page.testId));
    }
  }

  async function refreshStation() {
    const answer = await api("GET", "/station");
    if (answer.status === 200) {
      takeStation(answer.data);
      if (page.view) {
        const channel = page.channels.get(key(page.view.instrument, page.view.channel));
        if (channel) showChannelView(channel);
      }
    }
  }

  function takeLogEvent(event) {
    if (page.testId == null || event.test !== page.testId) return;
    addEventLine(typeof event.time === "number" ? duration(event.time) : String(event.time || ""), event.text);
  }

  // ---- the lab: every station's channels and a cell's tests, from the lab database

  function cells(row, texts, tag) {
    for (const text of texts) {
      const td = document.createElement(tag || "td");
      td.textContent = text;
      row.appendChild(td);
    }
    return row;
  }

  async function loadLabChannels() {
    const answer = await api("GET", "/lab/channels");
    $("lab-error").textContent = answer.status === 200 ? "" : answer.data.error || "the station answered " + answer.status;
    const body = $("lab-channels").tBodies[0];
    body.textContent = "";
    if (answer.status !== 200) return;
    for (const c of answer.data) {
      const t = c.test;
      body.appendChild(
        cells(document.createElement("tr"), [c.station, c.instrument, "CH" + c.channel, c.state, t ? t.id + " " + t.name : "–", t ? t.cell : "–", t && t.start ? t.start : "–"])
      );
    }
    if (answer.data.length === 0) body.appendChild(cells(document.createElement("tr"), ["No station has written to this database yet."]));
  }

  async function loadCell(cell) {
    const root = $("lab-tests");
    root.textContent = "";
    const answer = await api("GET", "/lab/cells/" + encodeURIComponent(cell));
    if (answer.status !== 200) {
      $("lab-error").textContent = answer.data.error || "the station answered " + answer.status;
      return;
    }
    $("lab-error").textContent = "";
    const title = document.createElement("h2");
    title.textContent = answer.data.length === 0 ? "No test of cell " + cell : "Tests of cell " + cell;
    root.appendChild(title);
    for (const t of answer.data) {
      const block = document.createElement("section");
      block.className = "lab-test";
      const head = document.createElement("h3");
      head.textContent = t.station + " · " + t.instrument + " CH" + t.channel + " · test " + t.id + " " + t.name;
      const about = document.createElement("p");
      about.className = "muted";
      about.textContent = [t.state, t.status, (t.start || "–") + " to " + (t.end || "–")].filter(Boolean).join(" · ");
      const table = document.createElement("table");
      table.className = "lab-table lab-cycles";
      table.createTHead().appendChild(cells(document.createElement("tr"), ["Cycle", "Charge", "Discharge", ""], "th"));
      const body = table.createTBody();
      const most = Math.max(0, ...t.cycles.map((c) => c.discharge));
      for (const c of t.cycles) {
        const row = cells(document.createElement("tr"), [String(c.cycle), fixed(c.charge, 4, "Ah"), fixed(c.discharge, 4, "Ah")]);
        // A bar of the cycle's discharge against the test's largest: capacity fading shows at a glance.
        const bar = document.createElement("td");
        bar.className = "bar-cell";
        const fill = document.createElement("span");
        fill.className = "capacity-bar";
        fill.style.width = (most > 0 ? (100 * c.discharge) / most : 0).toFixed(1) + "%";
        bar.appendChild(fill);
        row.appendChild(bar);
        body.appendChild(row);
      }
      if (t.cycles.length === 0) body.appendChild(cells(document.createElement("tr"), ["no rows yet"]));
      block.append(head, about, table);
      root.appendChild(block);
    }
  }

  $("lab-cell-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const cell = $("lab-cell").value.trim();
    if (cell) quietly(loadCell(cell));
  });

  // ---- a channel's view

  function route() {
    if (!page.token || !page.station) return;
    const lab = location.hash === "#/lab" && Boolean(page.station.database);
    $("lab").hidden = !lab;
    if (lab) {
      page.view = null;
      dropChart();
      page.testId = undefined;
      $("channel").hidden = true;
      $("overview").hidden = true;
      quietly(loadLabChannels());
      return;
    }
    const match = /^#\/([^/]+)\/([1-3])$/.exec(location.hash);
    if (!match) {
      page.view = null;
      dropChart();
      page.testId = undefined; // none shown: the next channel view opens its test afresh
      $("channel").hidden = true;
      $("overview").hidden = false;
      return;
    }
    page.view = { instrument: decodeURIComponent(match[1]), channel: Number(match[2]) };
    const channel = page.channels.get(key(page.view.instrument, page.view.channel));
    $("overview").hidden = true;
    $("channel").hidden = false;
    if (!channel) {
      $("channel-card").textContent = "No such channel.";
      return;
    }
    showChannelView(channel);
  }
  window.addEventListener("hashchange", route);

  function showChannelView(channel) {
    const holder = $("channel-card");
    let card = holder.firstChild;
    if (!card || card.dataset.instrument !== channel.instrument || card.dataset.channel !== String(channel.channel)) {
      holder.textContent = "";
      card = makeCard(channel);
      holder.appendChild(card);
    } else {
      fillCard(card, channel);
    }
    highlightStep(channel);
    const test = channel.test == null ? null : channel.test;
    if (test !== page.testId) quietly(openTest(test));
  }

  function dropChart() {
    if (page.chart) page.chart.destroy();
    page.chart = null;
  }

  async function openTest(testId) {
    page.testId = testId;
    dropChart();
    $("events").textContent = "";
    $("files").textContent = "";
    $("steps").tBodies[0].textContent = "";
    page.steps = [];
    const chartBox = $("chart");
    chartBox.textContent = "";
    chartBox.dataset.points = "0";
    $("chart-count").textContent = "";
    if (page.testId === null) {
      chartBox.textContent = "No test on this channel yet.";
      return;
    }
    const id = page.testId;
    page.chart = new Chart(chartBox, $("chart-count"));
    const answer = await api("GET", "/tests/" + id);
    if (page.testId !== id || answer.status !== 200) return;
    const test = answer.data;
    showFiles(test);
    quietly(loadRows(page.chart, id));
    quietly(loadEvents(test));
    if (test.profile) quietly(loadSteps(test.profile, test.profile_name || "profile.toml", id));
  }

  // Rows from the test's table, page after page, from the last one the chart holds.
  async function loadRows(chart, id) {
    if (chart.loading) {
      chart.again = true;
      return;
    }
    chart.loading = true;
    try {
      for (;;) {
        const since = chart.lastRow;
        const answer = await api("GET", "/tests/" + id + "/rows?since=" + since + "&limit=" + kRowsPage);
        if (page.chart !== chart || answer.status !== 200) return;
        chart.addTable(answer.data.columns, answer.data.rows, answer.data.next);
        if (!answer.data.rows.length || answer.data.next <= since) {
          if (!chart.again) break;
          chart.again = false;
        }
      }
    } finally {
      chart.loading = false;
    }
  }

  async function loadSteps(profile, name, id) {
    const answer = await api("POST", "/check", { profile, name });
    if (page.testId !== id || answer.status !== 200) return;
    page.steps = (answer.data.steps || []).map(stepLine);
    const body = $("steps").tBodies[0];
    body.textContent = "";
    page.steps.forEach((text, i) => {
      const tr = body.insertRow();
      tr.insertCell().textContent = String(i + 1);
      tr.insertCell().textContent = text;
    });
    const channel = page.view && page.channels.get(key(page.view.instrument, page.view.channel));
    if (channel) highlightStep(channel);
  }

  function highlightStep(channel) {
    const body = $("steps").tBodies[0];
    const index = channel.step && channel.test === page.testId ? channel.step.index : -1;
    for (let i = 0; i < body.rows.length; i++) body.rows[i].classList.toggle("current", i === index);
  }

  // The test's event log so far (its events.log), then the live events from the stream.
  async function loadEvents(test) {
    const file = (test.files || []).find((f) => f.name === "events.log");
    if (!file) return;
    const answer = await api("GET", "/tests/" + test.id + "/files/events.log");
    if (page.testId !== test.id || answer.status !== 200 || typeof answer.data !== "string") return;
    const lines = answer.data.split("\n").filter(Boolean).slice(-500);
    const live = Array.from($("events").children);
    $("events").textContent = "";
    for (const line of lines) addEventLine("", line);
    for (const li of live) $("events").appendChild(li);
  }

  function addEventLine(time, text) {
    const list = $("events");
    const li = document.createElement("li");
    if (time) {
      const t = document.createElement("time");
      t.textContent = time;
      li.appendChild(t);
    }
    li.appendChild(document.createTextNode(text));
    list.appendChild(li);
    while (list.children.length > 500) list.removeChild(list.firstChild);
    list.scrollTop = list.scrollHeight;
  }

  async function refreshFiles(id) {
    const answer = await api("GET", "/tests/" + id);
    if (page.testId === id && answer.status === 200) showFiles(answer.data);
  }

  function showFiles(test) {
    const list = $("files");
    list.textContent = "";
    for (const file of test.files || []) {
      const li = document.createElement("li");
      const a = document.createElement("a");
      a.href = "#";
      a.textContent = file.name;
      a.addEventListener("click", (e) => {
        e.preventDefault();
        quietly(download(test.id, file.name));
      });
      li.appendChild(a);
      li.appendChild(document.createTextNode(" (" + sizeText(file.size) + ")"));
      list.appendChild(li);
    }
  }

  function sizeText(bytes) {
    if (bytes >= 1048576) return (bytes / 1048576).toFixed(1) + " MB";
    if (bytes >= 1024) return (bytes / 1024).toFixed(1) + " kB";
    return bytes + " B";
  }

  // A download needs the token's header, so the file is fetched and handed over as a blob.
  async function download(id, name) {
    const response = await fetch(kApi + "/tests/" + id + "/files/" + encodeURIComponent(name), {
      headers: { Authorization: "Bearer " + page.token },
    });
    if (response.status === 401) return showLogin("The station refused the token.");
    if (!response.ok) return alertLine("cannot download " + name + ": " + response.status);
    const url = URL.createObjectURL(await response.blob());
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  // ---- the chart: voltage (left axis) and current (right axis) against test time, every row kept; the
  // step changes as dashed lines. uPlot draws a line of many points per pixel column as that column's
  // extremes, so a redraw costs the columns, not the rows.

  class Chart {
    constructor(box, counter) {
      this.box = box;
      this.counter = counter;
      this.time = [];
      this.voltage = [];
      this.current = [];
      this.stepMarks = []; // test times where the step changed
      this.lastStep = null;
      this.lastRow = 0;
      this.following = true; // the x range follows the whole test until the user zooms or pans
      this.pending = false;
      this.loading = false;
      this.again = false;
      const chart = this;
      this.plot = new uPlot(this.options(), [this.time, this.voltage, this.current], box);
      // The box's width, not the window's: a scroll bar that comes or goes changes it too.
      this.resizer = new ResizeObserver(() => {
        if (this.plot) this.plot.setSize(this.size());
      });
      this.resizer.observe(box);
      this.bindPanAndWheel();
      box.dataset.points = "0";
      chart.count();
    }

    size() {
      const width = Math.max(240, this.box.clientWidth - 10);
      return { width, height: window.innerWidth < 700 ? 260 : 380 };
    }

    options() {
      const chart = this;
      return {
        ...this.size(),
        scales: { x: { time: false }, V: { auto: true }, A: { auto: true } },
        series: [
          { label: "Test time", value: (u, v) => (v == null ? "–" : duration(v)) },
          { label: "Voltage", scale: "V", stroke: "#1f6feb", width: 1.5, value: (u, v) => fixed(v, 3, "V") },
          { label: "Current", scale: "A", stroke: "#d4461a", width: 1.5, value: (u, v) => fixed(v, 3, "A") },
        ],
        axes: [
          { values: (u, splits) => splits.map(duration), size: 40 },
          { scale: "V", label: "V", values: (u, splits) => tickTexts(splits), size: 64 },
          { scale: "A", label: "A", side: 1, grid: { show: false }, values: (u, splits) => tickTexts(splits), size: 64 },
        ],
        cursor: {
          drag: { x: true, y: false },
          // Shift+drag pans instead of selecting a range to zoom into.
          bind: { mousedown: (u, target, handler) => (e) => (e.shiftKey ? null : handler(e)) },
        },
        hooks: {
          draw: [(u) => chart.drawStepMarks(u)],
          setScale: [(u, scale) => { if (scale === "x") chart.noteScale(); }],
        },
        legend: { live: true },
      };
    }

    noteScale() {
      const n = this.time.length;
      if (!n) return;
      const x = this.plot.scales.x;
      this.following = x.min <= this.time[0] && x.max >= this.time[n - 1];
    }

    drawStepMarks(u) {
      const marks = this.stepMarks;
      if (!marks.length) return;
      const { min, max } = u.scales.x;
      const ctx = u.ctx;
      const top = u.bbox.top;
      const bottom = top + u.bbox.height;
      ctx.save();
      ctx.strokeStyle = "rgba(87, 96, 106, 0.55)";
      ctx.lineWidth = 1;
      ctx.setLineDash([4, 4]);
      ctx.beginPath();
      let lastPixel = -1;
      for (let i = lowerBound(marks, min); i < marks.length && marks[i] <= max; i++) {
        const x = Math.round(u.valToPos(marks[i], "x", true)) + 0.5;
        if (x - lastPixel < 2) continue; // one mark per pixel column is all that shows
        lastPixel = x;
        ctx.moveTo(x, top);
        ctx.lineTo(x, bottom);
      }
      ctx.stroke();
      ctx.restore();
    }

    // One row of the table; rows the chart holds already are left out, and a row beyond the next one
    // means rows were missed: they come from the table.
    addRow(row, time, voltage, current, step) {
      if (row <= this.lastRow) return;
      if (row > this.lastRow + 1 && !this.loading) {
        quietly(loadRows(this, page.testId));
        return;
      }
      if (this.loading) {
        this.again = true;
        return;
      }
      this.push(row, time, voltage, current, step);
      this.schedule();
    }

    push(row, time, voltage, current, step) {
      if (this.lastStep !== null && step !== this.lastStep) this.stepMarks.push(time);
      this.lastStep = step;
      this.lastRow = row;
      this.time.push(time);
      this.voltage.push(voltage);
      this.current.push(current);
    }

    // A page of the rows API: its columns named by the table's labels.
    addTable(columns, rows, next) {
      const at = (label) => columns.indexOf(label);
      const t = at("Test Time / s");
      const v = at("Voltage / V");
      const i = at("Current / A");
      const s = at("Step ID"); // the profile's step number, as the stream's rows give it
      if (t < 0 || v < 0 || i < 0) return;
      const first = next - rows.length + 1;
      for (let n = 0; n < rows.length; n++) {
        const row = first + n;
        if (row <= this.lastRow) continue;
        const r = rows[n];
        this.push(row, r[t], r[v], r[i], s >= 0 ? r[s] : null);
      }
      this.lastRow = Math.max(this.lastRow, next);
      this.schedule();
    }

    // At most one redraw an animation frame, however many rows arrive.
    schedule() {
      if (this.pending) return;
      this.pending = true;
      requestAnimationFrame(() => {
        this.pending = false;
        if (this.plot) this.redraw();
      });
    }

    redraw() {
      this.plot.setData([this.time, this.voltage, this.current], this.following);
      this.count();
    }

    count() {
      const n = this.time.length;
      this.box.dataset.points = String(n);
      this.counter.textContent = n + (n === 1 ? " row" : " rows");
    }

    zoom(factor, centre) {
      const n = this.time.length;
      if (n < 2) return;
      const x = this.plot.scales.x;
      const c = centre === undefined ? (x.min + x.max) / 2 : centre;
      const first = this.time[0];
      const last = this.time[n - 1];
      let min = c - (c - x.min) * factor;
      let max = c + (x.max - c) * factor;
      if (max - min >= last - first) return this.all();
      if (min < first) { max += first - min; min = first; }
      if (max > last) { min -= max - last; max = last; }
      this.plot.setScale("x", { min, max });
    }

    pan(fraction) {
      const n = this.time.length;
      if (n < 2) return;
      const x = this.plot.scales.x;
      const span = x.max - x.min;
      const first = this.time[0];
      const last = this.time[n - 1];
      const min = Math.min(Math.max(first, x.min + span * fraction), last - span);
      this.plot.setScale("x", { min, max: min + span });
    }

    all() {
      const n = this.time.length;
      if (n < 2) return;
      this.plot.setScale("x", { min: this.time[0], max: this.time[n - 1] });
    }

    bindPanAndWheel() {
      const over = this.plot.over;
      over.addEventListener("wheel", (e) => {
        e.preventDefault();
        const centre = this.plot.posToVal(e.offsetX, "x");
        this.zoom(e.deltaY < 0 ? 0.8 : 1.25, centre);
      }, { passive: false });
      // Shift+drag with a mouse, or one finger, pans; two fingers pinch to zoom.
      let drag = null;
      const start = (clientX, fingers) => {
        const x = this.plot.scales.x;
        drag = { clientX, min: x.min, max: x.max, fingers };
      };
      const move = (clientX) => {
        if (!drag) return;
        const width = this.plot.bbox.width / devicePixelRatio;
        const span = drag.max - drag.min;
        const shift = ((drag.clientX - clientX) / width) * span;
        const n = this.time.length;
        const min = Math.min(Math.max(this.time[0], drag.min + shift), this.time[n - 1] - span);
        this.plot.setScale("x", { min, max: min + span });
      };
      over.addEventListener("mousedown", (e) => { if (e.shiftKey) start(e.clientX, 1); });
      window.addEventListener("mousemove", (this.onMove = (e) => { if (drag && drag.fingers === 1) move(e.clientX); }));
      window.addEventListener("mouseup", (this.onUp = () => { drag = null; }));
      let pinch = 0;
      over.addEventListener("touchstart", (e) => {
        if (e.touches.length === 1) start(e.touches[0].clientX, 1);
        if (e.touches.length === 2) { drag = null; pinch = Math.abs(e.touches[0].clientX - e.touches[1].clientX); }
      }, { passive: true });
      over.addEventListener("touchmove", (e) => {
        if (e.touches.length === 1 && drag) { e.preventDefault(); move(e.touches[0].clientX); }
        if (e.touches.length === 2 && pinch > 0) {
          e.preventDefault();
          const apart = Math.abs(e.touches[0].clientX - e.touches[1].clientX);
          if (apart > 0) this.zoom(pinch / apart);
          pinch = apart;
        }
      }, { passive: false });
      over.addEventListener("touchend", () => { drag = null; pinch = 0; });
    }

    destroy() {
      this.resizer.disconnect();
      window.removeEventListener("mousemove", this.onMove);
      window.removeEventListener("mouseup", this.onUp);
      this.plot.destroy();
      this.plot = null;
    }
  }

  // Ticks with as many decimals as their spacing needs, so that a narrow range still reads apart.
  function tickTexts(splits) {
    const step = splits.length > 1 ? Math.abs(splits[1] - splits[0]) : 1;
    let decimals = 0;
    while (decimals < 6 && Math.abs(step * 10 ** decimals - Math.round(step * 10 ** decimals)) > 1e-6) decimals++;
    return splits.map((v) => v.toFixed(decimals));
  }

  function lowerBound(values, x) {
    let lo = 0;
    let hi = values.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (values[mid] < x) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  document.querySelector(".chart-tools").addEventListener("click", (e) => {
    const chart = page.chart;
    const button = e.target.closest("button");
    if (!chart || !button) return;
    if (button.dataset.zoom === "in") chart.zoom(0.5);
    else if (button.dataset.zoom === "out") chart.zoom(2);
    else if (button.dataset.zoom === "all") chart.all();
    else if (button.dataset.pan) chart.pan(Number(button.dataset.pan) * 0.25);
  });

  page.Chart = Chart;

  // ---- start

  if (page.token) {
    logIn(page.token).catch((error) => {
      if (!(error instanceof Unauthorized)) showLogin("The station does not answer: " + (error.message || error), true);
    });
  } else {
    showLogin("");
  }
})();
