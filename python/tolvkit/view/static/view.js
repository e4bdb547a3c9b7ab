// The live view's page: state arrives as server-sent events (one message
// holds every vehicle); grids and layouts are fetched when their version
// changes; a frame loop draws the maps (map_layers.js), easing each vehicle from its last
// drawn pose to the newest one so that motion stays smooth between polls.
"use strict";

const VEHICLE_RADIUS = 0.3;          // m, as drawn
const EASE_MIN_MS = 40, EASE_MAX_MS = 300;
// Vehicles: none of them the blue of the paths, the green of the stations or
// the red of the laser.
const COLOURS = ["#7b1fa2", "#ef6c00", "#00838f", "#5d4037", "#c2185b", "#283593"];
const EVENT_NAMES = {
  1: "connected", 2: "disconnected", 3: "connection lost",
  100: "command started", 101: "command finished", 102: "command failed", 103: "running mode changed",
  110: "navigation started", 111: "arrived", 112: "navigation failed", 113: "navigation cancelled",
  114: "paused", 115: "resumed", 120: "speed watchdog stop", 121: "obstacle stop",
  130: "battery low", 131: "charging on the board", 132: "left the board",
  140: "script state", 141: "firmware update ended", 142: "calibration ended", 143: "restart completed",
};
const LOG_LEVELS = ["DEBUG", "INFO", "WARN", "ERROR"];

const vehicles = {};   // key -> {state, card, colour, from, to, easeStart, easeMs, lastSample}
const maps = {};       // map id -> {section, canvas, grid, gridImage, layout, versions}
let controlAllowed = false;

function clock(seconds) {
  return new Date(seconds * 1000).toTimeString().slice(0, 8);
}

function angleDiff(a, b) {
  return Math.atan2(Math.sin(a - b), Math.cos(a - b));
}

// -- vehicles -----------------------------------------------------------------

function vehicleFor(state) {
  let v = vehicles[state.key];
  if (v) return v;
  const card = document.getElementById("vehicle-card").content.firstElementChild.cloneNode(true);
  const colour = COLOURS[Object.keys(vehicles).length % COLOURS.length];
  card.dataset.key = state.key;
  card.querySelector(".swatch").style.background = colour;
  if (controlAllowed) setUpControl(card, state.key);
  document.getElementById("vehicles").appendChild(card);
  v = vehicles[state.key] = {card, colour, state, from: null, to: null, easeStart: 0, easeMs: 0, lastSample: 0};
  return v;
}

function receive(state) {
  const v = vehicleFor(state);
  const now = performance.now();
  v.state = state;
  if (state.pose) {
    const target = {x: state.pose[0], y: state.pose[1], yaw: state.pose[2]};
    const moved = !v.to || target.x !== v.to.x || target.y !== v.to.y || target.yaw !== v.to.yaw;
    if (moved) {
      v.from = v.to ? shownPose(v, now) : target;
      v.to = target;
      v.easeMs = Math.min(EASE_MAX_MS, Math.max(EASE_MIN_MS, now - v.lastSample));
      v.easeStart = now;
    }
    v.lastSample = now;
  }
  fillCard(v);
  if (state.map && state.map.id) fetchMapParts(state);
}

function shownPose(v, now) {
  if (!v.to) return null;
  const t = Math.min(1, (now - v.easeStart) / v.easeMs);
  return {x: v.from.x + (v.to.x - v.from.x) * t, y: v.from.y + (v.to.y - v.from.y) * t,
          yaw: v.from.yaw + angleDiff(v.to.yaw, v.from.yaw) * t};
}

// The controller's name, with its address when another vehicle has the
// same name (two simulators are both "tolv-sim").
function displayName(v) {
  const label = v.state.label;
  const shared = Object.values(vehicles).some(other => other !== v && other.state.label === label);
  return shared ? label + " (" + v.state.key + ")" : label;
}

function setText(card, selector, text) {
  const element = card.querySelector(selector);
  if (element.textContent !== text) element.textContent = text;
}

function fillCard(v) {
  const s = v.state, card = v.card;
  card.dataset.status = s.status;
  card.dataset.map = s.map ? s.map.id : "";
  setText(card, ".label", displayName(v));
  setText(card, ".badge", {online: "online", lost: "lost", connecting: "connecting"}[s.status] || s.status);
  setText(card, ".message", s.status === "lost" ? "Controller lost: " + s.message : s.message);
  if (s.pose) setText(card, ".pose", s.pose[0].toFixed(2) + ", " + s.pose[1].toFixed(2) + " m  " +
                      (s.pose[2] * 180 / Math.PI).toFixed(0) + "°");
  const r = s.running;
  if (r) {
    setText(card, ".mode", r.mode + (r.on_board ? " (on the board)" : ""));
    card.querySelector(".battery-bar").value = r.battery;
    setText(card, ".battery", r.battery + "%  " + r.voltage.toFixed(1) + " V" + (r.charging ? "  charging" : ""));
    setText(card, ".speed", r.v.toFixed(2) + " m/s  " + r.w.toFixed(2) + " rad/s");
    setText(card, ".flags", r.flags.join(", ") || "none");
  }
  const n = s.nav;
  if (n) {
    const goal = n.goal ? " to " + n.goal.id : "";
    const charging = n.charging !== "NONE" ? " (" + n.charging + ")" : "";
    setText(card, ".nav", n.status + " " + n.type + goal + charging);
  }
  fillLines(card.querySelector(".events"), s.events,
            e => [clock(e[0]) + " " + e[1] + " " + (EVENT_NAMES[e[1]] || ""), ""]);
  fillLines(card.querySelector(".logs"), s.logs,
            l => [clock(l[0]) + " " + (LOG_LEVELS[l[1]] || l[1]) + " " + l[2], "level-" + l[1]]);
}

function fillLines(list, entries, format) {
  entries = entries || [];
  const key = entries.length ? entries[entries.length - 1][0] + "/" + entries.length : "";
  if (list.dataset.key === key) return;
  list.dataset.key = key;
  list.textContent = "";
  for (const entry of entries.slice().reverse()) {
    const [text, className] = format(entry);
    const item = document.createElement("li");
    item.textContent = text;
    item.className = className;
    list.appendChild(item);
  }
}

// -- control --------------------------------------------------------------------

function setUpControl(card, key) {
  const panel = card.querySelector(".control");
  panel.hidden = false;
  for (const button of panel.querySelectorAll("button")) {
    button.addEventListener("click", () => {
      const body = {controller: key, action: button.dataset.action};
      if (body.action === "goto") body.station = panel.querySelector(".station").value;
      const result = panel.querySelector(".control-result");
      result.textContent = body.action + "…";
      fetch("/api/control", {method: "POST", headers: {"Content-Type": "application/json"},
                             body: JSON.stringify(body), credentials: "same-origin"})
        .then(response => response.json())
        // The answer says whether the command was done, refused, not sent
        // or went out without an answer (outcome unknown).
        .then(answer => { result.textContent = body.action + ": " +
                          (answer.outcome === "done" ? "accepted" : (answer.error || answer.outcome)); })
        .catch(error => { result.textContent = body.action + ": " + error; });
    });
  }
}

function fillStationChoice(card, layout) {
  const select = card.querySelector(".station");
  const ids = layout.stations.map(s => s.id);
  if (select.dataset.ids === ids.join("\n")) return;
  select.dataset.ids = ids.join("\n");
  select.textContent = "";
  for (const id of ids) select.appendChild(new Option(id, id));
}

// -- maps -------------------------------------------------------------------------

function mapFor(id) {
  let m = maps[id];
  if (m) return m;
  const section = document.createElement("section");
  section.className = "map";
  section.dataset.map = id;
  const title = document.createElement("h2");
  title.textContent = "Map " + id;
  const canvas = document.createElement("canvas");
  section.append(title, canvas);
  document.getElementById("maps").appendChild(section);
  document.getElementById("no-map").hidden = true;
  m = maps[id] = {section, canvas, grid: null, gridImage: null, layout: null, versions: {}};
  return m;
}

// Fetches a controller's grid and layout when their versions move on; with
// several controllers on one map the latest fetched is drawn.
function fetchMapParts(state) {
  const m = mapFor(state.map.id);
  const seen = m.versions[state.key] || {};
  const wanted = {grid: state.map.grid_version, layout: state.map.layout_version};
  m.versions[state.key] = wanted;
  for (const part of ["grid", "layout"]) {
    if (seen[part] === wanted[part] || !wanted[part]) continue;
    fetch("/api/" + part + "?controller=" + encodeURIComponent(state.key), {credentials: "same-origin"})
      .then(response => response.ok ? response.json() : Promise.reject(response.status))
      .then(value => {
        if (part === "grid") {
          m.grid = value;
          m.gridImage = gridImage(value);
        } else {
          m.layout = value;
          if (controlAllowed) fillStationChoice(vehicles[state.key].card, value);
        }
      })
      .catch(() => { delete m.versions[state.key]; });   // asked again with the next state
  }
}

function fitCanvas(m) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(m.canvas.clientWidth * ratio);
  const height = m.grid ? Math.round(width * m.grid.height / m.grid.width) : Math.round(width / 2);
  if (m.canvas.width !== width || m.canvas.height !== height) {
    m.canvas.width = width;
    m.canvas.height = height;
  }
}

function drawVehicle(context, p, v, pose) {
  const s = v.state, lost = s.status !== "online";
  const colour = lost ? "#888" : v.colour;
  if (s.trail && s.trail.length > 1) {
    polyline(context, p, s.trail);
    context.strokeStyle = colour;
    context.globalAlpha = 0.6;
    context.lineWidth = Math.max(1.5, 0.1 * p.scale);
    context.stroke();
    context.globalAlpha = 1;
  }
  if (!lost && s.nav && ["RUNNING", "PAUSED"].includes(s.nav.status)) {
    if (s.nav.trajectory.length > 1) {
      polyline(context, p, s.nav.trajectory);
      context.setLineDash([6, 4]);
      context.strokeStyle = colour;
      context.lineWidth = 1.5;
      context.stroke();
      context.setLineDash([]);
    }
    if (s.nav.goal) {
      context.beginPath();
      context.arc(p.x(s.nav.goal.pose[0]), p.y(s.nav.goal.pose[1]), 0.5 * p.scale, 0, 2 * Math.PI);
      context.strokeStyle = colour;
      context.lineWidth = 2;
      context.stroke();
    }
  }
  if (!lost && s.laser) {
    // Laser points are in the vehicle's frame: x forward, y left.
    const cos = Math.cos(pose.yaw), sin = Math.sin(pose.yaw);
    context.fillStyle = "#e53935";
    for (const [lx, ly] of s.laser) {
      context.fillRect(p.x(pose.x + lx * cos - ly * sin) - 1, p.y(pose.y + lx * sin + ly * cos) - 1, 2, 2);
    }
  }
  const cx = p.x(pose.x), cy = p.y(pose.y), radius = Math.max(4, VEHICLE_RADIUS * p.scale);
  context.beginPath();
  context.arc(cx, cy, radius, 0, 2 * Math.PI);
  context.fillStyle = colour;
  context.fill();
  context.beginPath();
  context.moveTo(cx, cy);
  context.lineTo(cx + 1.6 * radius * Math.cos(pose.yaw), cy - 1.6 * radius * Math.sin(pose.yaw));
  context.strokeStyle = "#fff";
  context.lineWidth = Math.max(2, radius / 3);
  context.stroke();
  context.fillStyle = lost ? "#c62828" : "#000";
  context.font = "bold " + Math.max(11, Math.round(radius)) + "px system-ui, sans-serif";
  context.fillText(displayName(v) + (lost ? " (lost)" : ""), cx + radius + 3, cy + radius + 10);
  // Where the page shows the vehicle, for whoever checks the page.
  v.card.dataset.x = pose.x.toFixed(3);
  v.card.dataset.y = pose.y.toFixed(3);
  v.card.dataset.yaw = pose.yaw.toFixed(3);
  v.card.dataset.px = cx.toFixed(1);
  v.card.dataset.py = cy.toFixed(1);
}

function drawMap(m, now) {
  fitCanvas(m);
  const context = m.canvas.getContext("2d");
  context.clearRect(0, 0, m.canvas.width, m.canvas.height);
  if (!m.grid) return;
  const p = projection(m.grid, m.canvas);
  context.imageSmoothingEnabled = false;
  context.drawImage(m.gridImage, 0, 0, m.grid.width * m.grid.resolution * p.scale,
                    m.grid.height * m.grid.resolution * p.scale);
  context.font = Math.max(10, Math.round(0.4 * p.scale)) + "px system-ui, sans-serif";
  if (m.layout) drawLayout(context, p, m.layout);
  for (const key in vehicles) {
    const v = vehicles[key];
    const pose = shownPose(v, now);
    if (pose && v.state.map && maps[v.state.map.id] === m) drawVehicle(context, p, v, pose);
  }
}

function frame(now) {
  for (const id in maps) {
    // A map no vehicle is on any more (it switched maps) is put away.
    const m = maps[id];
    m.section.hidden = !Object.values(vehicles).some(v => v.state.map && v.state.map.id === id);
    if (!m.section.hidden) drawMap(m, now);
  }
  requestAnimationFrame(frame);
}

// -- the stream -------------------------------------------------------------------

function connect() {
  const stream = new EventSource("/events");
  const status = document.getElementById("stream");
  stream.onopen = () => { status.dataset.status = "open"; status.textContent = "live"; };
  stream.onerror = () => {
    status.dataset.status = "lost";
    status.textContent = "connection to the view lost, reconnecting…";
  };
  stream.onmessage = message => {
    for (const state of JSON.parse(message.data).vehicles) receive(state);
  };
}

fetch("/api/config", {credentials: "same-origin"})
  .then(response => response.json())
  .then(config => {
    controlAllowed = config.control;
    document.getElementById("mode-note").textContent = controlAllowed ? "control enabled" : "read-only";
  })
  .catch(() => {})
  .then(() => { connect(); requestAnimationFrame(frame); });
