// The live view's page. State arrives as server-sent events: a full frame
// first, then frames with only what changed (the poses of the vehicles that
// moved, the parts of a vehicle that changed), and the laser points of the
// vehicle this page selected. Map pictures (PNG) and layouts are fetched by
// their version and kept.
//
// Drawing, per map, in three layers: the background (grid picture, areas,
// paths, stations) drawn again only when the map or the canvas size
// changes; the trails, planned trajectories and goals, drawn again at most
// at TRAIL_LAYER_MS intervals when they changed; and the vehicles, drawn
// every animation frame, each eased from its last drawn pose to the newest
// one so that motion stays smooth between polls.
"use strict";

const VEHICLE_RADIUS = 0.3;          // m, as drawn
const PICK_RADIUS_PX = 14;           // a click this close to a vehicle selects it
const EASE_MIN_MS = 40, EASE_MAX_MS = 300;
const TRAIL_SPACING = 0.05, TRAIL_POINTS = 400;   // as the view records them
const TRAIL_LAYER_MS = 100;
const FIRST_PICTURE_MARK = "tolv-first-picture";
// Vehicles: none of them the blue of the paths, the green of the stations or
// the red of the laser.
const COLOURS = ["#7b1fa2", "#ef6c00", "#00838f", "#5d4037", "#c2185b", "#283593", "#9e9d24", "#6d4c41"];
const EVENT_NAMES = {
  1: "connected", 2: "disconnected", 3: "connection lost",
  100: "command started", 101: "command finished", 102: "command failed", 103: "running mode changed",
  110: "navigation started", 111: "arrived", 112: "navigation failed", 113: "navigation cancelled",
  114: "paused", 115: "resumed", 120: "speed watchdog stop", 121: "obstacle stop",
  130: "battery low", 131: "charging on the board", 132: "left the board",
  140: "script state", 141: "firmware update ended", 142: "calibration ended", 143: "restart completed",
};
const LOG_LEVELS = ["DEBUG", "INFO", "WARN", "ERROR"];
const STATUS_PART = ["label", "status", "message", "map", "layout"];

const vehicles = {};   // key -> vehicle
let order = [];        // the full frame's order: index -> vehicle
const maps = {};       // map id -> map
const layouts = {};    // digest -> layout, or null while it is fetched
let controlAllowed = false;
let streamId = null;
let selectedKey = null;
let laser = null;      // {key, points} of the selected vehicle
let fullFrameSeen = false;
let firstPictureMarked = false;

// What the page shows, for whoever checks it (tests, the console).
window.tolvView = {
  state(key) {
    const v = vehicles[key];
    if (!v) return null;
    const s = v.state;
    return Object.assign({status: s.status, label: displayName(v), message: shownMessage(s), map: s.map ? s.map.id : "",
                          colour: v.colourRgb, selected: key === selectedKey,
                          laser: laser && laser.key === key ? laser.points.length : 0}, v.drawn || {});
  },
  select(key) { select(key); },
};

function clock(seconds) {
  return new Date(seconds * 1000).toTimeString().slice(0, 8);
}

function angleDiff(a, b) {
  return Math.atan2(Math.sin(a - b), Math.cos(a - b));
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// -- vehicles -----------------------------------------------------------------

function vehicleFor(key) {
  let v = vehicles[key];
  if (v) return v;
  const colour = COLOURS[Object.keys(vehicles).length % COLOURS.length];
  const row = document.createElement("li");
  row.className = "vehicle-row";
  row.dataset.key = key;
  row.innerHTML = '<span class="swatch"></span><span class="label"></span> <span class="badge"></span>' +
                  ' <span class="battery"></span><span class="message"></span>';
  row.querySelector(".swatch").style.background = colour;
  row.addEventListener("click", () => select(key));
  document.getElementById("vehicle-list").appendChild(row);
  const rgb = [1, 3, 5].map(i => parseInt(colour.slice(i, i + 2), 16));
  v = vehicles[key] = {key, row, colour, colourRgb: rgb, state: {key, status: "connecting", message: ""},
                       trail: [], from: null, to: null, easeStart: 0, easeMs: 0, lastSample: 0, drawn: null};
  return v;
}

function applyParts(v, parts) {
  const s = v.state;
  for (const name of STATUS_PART) if (name in parts) s[name] = parts[name];
  for (const name of ["running", "nav", "path", "events", "logs"]) if (name in parts) s[name] = parts[name];
  if ("nav" in parts || "path" in parts || "status" in parts) trailsChanged(v);
  // The picture is asked for as soon as the view has it, not at the next frame.
  if (s.map && s.map.id) wantPicture(mapFor(s.map.id), s.map);
  if (s.layout) fetchLayout(s.layout);
  fillRow(v);
  if (v.key === selectedKey) fillDetail(v);
}

function setPose(v, pose, now) {
  const target = {x: pose[0], y: pose[1], yaw: pose[2]};
  v.from = v.to ? shownPose(v, now) : target;
  v.to = target;
  v.easeMs = Math.min(EASE_MAX_MS, Math.max(EASE_MIN_MS, now - v.lastSample));
  v.easeStart = now;
  v.lastSample = now;
  const last = v.trail[v.trail.length - 1];
  if (!last || (target.x - last[0]) ** 2 + (target.y - last[1]) ** 2 >= TRAIL_SPACING ** 2) {
    v.trail.push([target.x, target.y]);
    if (v.trail.length > TRAIL_POINTS) v.trail.shift();
    trailsChanged(v);
  }
}

function shownPose(v, now) {
  if (!v.to) return null;
  const t = Math.min(1, (now - v.easeStart) / v.easeMs);
  return {x: v.from.x + (v.to.x - v.from.x) * t, y: v.from.y + (v.to.y - v.from.y) * t,
          yaw: v.from.yaw + angleDiff(v.to.yaw, v.from.yaw) * t};
}

// The controller's name, with its address when another vehicle has the
// same name (simulators are all "tolv-sim").
function displayName(v) {
  const label = v.state.label || v.key;
  return v.sharedName ? label + " (" + v.key + ")" : label;
}

function markSharedNames() {
  const counts = {};
  for (const v of order) counts[v.state.label] = (counts[v.state.label] || 0) + 1;
  for (const v of order) v.sharedName = counts[v.state.label] > 1;
}

function shownMessage(s) {
  return s.status === "lost" ? "Controller lost: " + s.message : s.message;
}

function fillRow(v) {
  const s = v.state, row = v.row;
  if (row.dataset.status !== s.status) row.dataset.status = s.status;
  setText(row.querySelector(".label"), displayName(v));
  setText(row.querySelector(".badge"), s.status);
  setText(row.querySelector(".battery"), s.running ? s.running.battery + "%" : "");
  setText(row.querySelector(".message"), shownMessage(s));
}

// -- the selected vehicle -----------------------------------------------------

function select(key) {
  if (!vehicles[key]) return;
  const previous = vehicles[selectedKey];
  if (previous) previous.row.classList.remove("selected");
  // The view sends a vehicle's points when they change: those of the
  // vehicle selected before stay right.
  if (key !== selectedKey) laser = null;
  selectedKey = key;
  vehicles[key].row.classList.add("selected");
  document.getElementById("detail").hidden = false;
  fillDetail(vehicles[key], true);
  postSelection();
}

function postSelection() {
  if (!streamId || !selectedKey) return;
  fetch("/api/select", {method: "POST", headers: {"Content-Type": "application/json"}, credentials: "same-origin",
                        body: JSON.stringify({stream: streamId, vehicle: selectedKey})}).catch(() => {});
}

function fillDetail(v, fresh) {
  const s = v.state, card = document.getElementById("detail");
  if (fresh) {
    card.dataset.key = v.key;
    card.querySelector(".swatch").style.background = v.colour;
    if (controlAllowed && s.layout && layouts[s.layout]) fillStationChoice(layouts[s.layout]);
  }
  card.dataset.status = s.status;
  setText(card.querySelector(".label"), displayName(v));
  setText(card.querySelector(".badge"), s.status);
  setText(card.querySelector(".message"), shownMessage(s));
  const r = s.running;
  if (r) {
    setText(card.querySelector(".mode"), r.mode + (r.on_board ? " (on the board)" : ""));
    card.querySelector(".battery-bar").value = r.battery;
    setText(card.querySelector(".battery"), r.battery + "%  " + r.voltage.toFixed(1) + " V" + (r.charging ? "  charging" : ""));
    setText(card.querySelector(".speed"), r.v.toFixed(2) + " m/s  " + r.w.toFixed(2) + " rad/s");
    setText(card.querySelector(".flags"), r.flags.join(", ") || "none");
  }
  const n = s.nav;
  if (n) {
    const goal = n.goal ? " to " + n.goal.id : "";
    const charging = n.charging !== "NONE" ? " (" + n.charging + ")" : "";
    setText(card.querySelector(".nav"), n.status + " " + n.type + goal + charging);
  }
  fillLines(card.querySelector(".events"), s.events,
            e => [clock(e[0]) + " " + e[1] + " " + (EVENT_NAMES[e[1]] || ""), ""]);
  fillLines(card.querySelector(".logs"), s.logs,
            l => [clock(l[0]) + " " + (LOG_LEVELS[l[1]] || l[1]) + " " + l[2], "level-" + l[1]]);
}

function fillPoseText() {
  const v = vehicles[selectedKey];
  if (v && v.drawn) {
    const d = v.drawn;
    setText(document.querySelector("#detail .pose"),
            d.x.toFixed(2) + ", " + d.y.toFixed(2) + " m  " + (d.yaw * 180 / Math.PI).toFixed(0) + "°");
  }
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

function setUpControl() {
  const panel = document.querySelector("#detail .control");
  panel.hidden = false;
  for (const button of panel.querySelectorAll("button")) {
    button.addEventListener("click", () => {
      const body = {controller: selectedKey, action: button.dataset.action};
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

function fillStationChoice(layout) {
  const select = document.querySelector("#detail .station");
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
  canvas.addEventListener("click", event => pick(m, event));
  section.append(title, canvas);
  document.getElementById("maps").appendChild(section);
  document.getElementById("no-map").hidden = true;
  m = maps[id] = {id, section, canvas, geometry: null, picture: null, pictureStamp: null,
                  background: document.createElement("canvas"), backgroundKey: "",
                  trails: document.createElement("canvas"), trailsDrawn: 0, trailsDirty: true};
  return m;
}

// The map's picture, fetched once per stamp, when the view has it.
function wantPicture(m, map) {
  if (!("width" in map) || m.pictureStamp === map.stamp) return;
  m.geometry = map;
  m.pictureStamp = map.stamp;
  const image = new Image();
  image.onload = () => { if (m.pictureStamp === map.stamp) { m.picture = image; m.backgroundKey = ""; } };
  image.onerror = () => { if (m.pictureStamp === map.stamp) m.pictureStamp = null; };   // asked again
  image.src = "/api/map.png?map=" + encodeURIComponent(map.id) + "&stamp=" + map.stamp;
}

function fetchLayout(digest) {
  if (digest in layouts) return;
  layouts[digest] = null;
  fetch("/api/layout?id=" + encodeURIComponent(digest), {credentials: "same-origin"})
    .then(response => response.ok ? response.json() : Promise.reject(response.status))
    .then(layout => {
      layouts[digest] = layout;
      for (const id in maps) maps[id].backgroundKey = "";
      const v = vehicles[selectedKey];
      if (controlAllowed && v && v.state.layout === digest) fillStationChoice(layout);
    })
    .catch(() => { delete layouts[digest]; });   // asked again with the next change
}

function fitCanvas(m) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(m.canvas.clientWidth * ratio);
  const g = m.geometry;
  const height = g ? Math.round(width * g.height / g.width) : Math.round(width / 2);
  if (m.canvas.width !== width || m.canvas.height !== height) {
    m.canvas.width = m.background.width = m.trails.width = width;
    m.canvas.height = m.background.height = m.trails.height = height;
    m.backgroundKey = "";
    m.trailsDirty = true;
  }
}

// The layout drawn on a map: that of the first vehicle on it that has one.
function layoutOf(m, onMap) {
  const v = onMap.find(v => v.state.layout && layouts[v.state.layout]);
  return v ? v.state.layout : null;
}

function drawBackground(m, p, digest) {
  const key = [m.canvas.width, m.canvas.height, m.pictureStamp, m.picture ? 1 : 0, digest].join("/");
  if (m.backgroundKey === key) return;
  m.backgroundKey = key;
  const context = m.background.getContext("2d");
  context.clearRect(0, 0, m.background.width, m.background.height);
  const g = m.geometry;
  if (m.picture) {
    context.imageSmoothingEnabled = false;
    context.drawImage(m.picture, 0, 0, g.width * g.resolution * p.scale, g.height * g.resolution * p.scale);
  }
  context.font = Math.max(10, Math.round(0.4 * p.scale)) + "px system-ui, sans-serif";
  if (digest) drawLayout(context, p, layouts[digest]);
  m.trailsDirty = true;
}

// What is left of the planned path: from the vehicle through the last
// nav.left - 1 points of the path (the view sends a path once per plan).
function remainingPath(v) {
  const s = v.state, path = s.path || [], left = s.nav ? s.nav.left : 0;
  if (!v.to || left < 2 || left > path.length) return [];
  return [[v.to.x, v.to.y]].concat(path.slice(path.length - left + 1));
}

function trailsChanged(v) {
  const m = v.state.map && maps[v.state.map.id];
  if (m) m.trailsDirty = true;
}

function drawTrails(m, p, onMap, now) {
  if (!m.trailsDirty || now - m.trailsDrawn < TRAIL_LAYER_MS) return;
  m.trailsDirty = false;
  m.trailsDrawn = now;
  const context = m.trails.getContext("2d");
  context.clearRect(0, 0, m.trails.width, m.trails.height);
  for (const v of onMap) {
    const s = v.state, colour = s.status !== "online" ? "#888" : v.colour;
    if (v.trail.length > 1) {
      polyline(context, p, v.trail);
      context.strokeStyle = colour;
      context.globalAlpha = 0.6;
      context.lineWidth = Math.max(1.5, 0.1 * p.scale);
      context.stroke();
      context.globalAlpha = 1;
    }
    if (s.status === "online" && s.nav && ["RUNNING", "PAUSED"].includes(s.nav.status)) {
      const left = remainingPath(v);
      if (left.length > 1) {
        polyline(context, p, left);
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
  }
}

function drawVehicle(context, p, v, pose) {
  const lost = v.state.status !== "online";
  const colour = lost ? "#888" : v.colour;
  if (!lost && laser && laser.key === v.key) {
    // Laser points are in the vehicle's frame: x forward, y left.
    const cos = Math.cos(pose.yaw), sin = Math.sin(pose.yaw);
    context.fillStyle = "#e53935";
    for (const [lx, ly] of laser.points) {
      context.fillRect(p.x(pose.x + lx * cos - ly * sin) - 1, p.y(pose.y + lx * sin + ly * cos) - 1, 2, 2);
    }
  }
  const cx = p.x(pose.x), cy = p.y(pose.y), radius = Math.max(4, VEHICLE_RADIUS * p.scale);
  if (v.key === selectedKey) {
    context.beginPath();
    context.arc(cx, cy, radius + 4, 0, 2 * Math.PI);
    context.strokeStyle = "#000";
    context.lineWidth = 2;
    context.stroke();
  }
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
  context.fillText(displayName(v) + (lost ? " (lost)" : ""), cx + radius + 3, cy + radius + 10);
  v.drawn = {x: pose.x, y: pose.y, yaw: pose.yaw, px: cx, py: cy};
}

// Draws map `m`; true when its picture is complete: the grid and layout in,
// and every vehicle on it drawn.
function drawMap(m, onMap, now) {
  fitCanvas(m);
  const context = m.canvas.getContext("2d");
  context.clearRect(0, 0, m.canvas.width, m.canvas.height);
  if (!m.geometry) return false;
  const p = projection(m.geometry, m.canvas);
  const digest = layoutOf(m, onMap);
  drawBackground(m, p, digest);
  drawTrails(m, p, onMap, now);
  context.drawImage(m.background, 0, 0);
  context.drawImage(m.trails, 0, 0);
  context.font = "bold " + Math.max(11, Math.round(VEHICLE_RADIUS * p.scale)) + "px system-ui, sans-serif";
  let complete = m.picture !== null && onMap.every(v => !v.state.layout || layouts[v.state.layout]);
  for (const v of onMap) {
    const pose = shownPose(v, now);
    if (pose) drawVehicle(context, p, v, pose);
    else if (v.state.status === "online") complete = false;
  }
  m.projection = p;
  return complete;
}

function pick(m, event) {
  const p = m.projection;
  if (!p) return;
  const ratio = m.canvas.width / m.canvas.clientWidth;
  const x = event.offsetX * ratio, y = event.offsetY * ratio;
  let best = null, bestDistance = PICK_RADIUS_PX * ratio;
  for (const v of order) {
    if (!v.drawn || !v.state.map || v.state.map.id !== m.id) continue;
    const distance = Math.hypot(v.drawn.px - x, v.drawn.py - y);
    if (distance <= bestDistance) { best = v; bestDistance = distance; }
  }
  if (best) select(best.key);
}

function frame(now) {
  const byMap = {};
  for (const v of order) {
    const map = v.state.map;
    if (map && map.id) (byMap[map.id] = byMap[map.id] || []).push(v);
  }
  let complete = fullFrameSeen;
  for (const id in maps) {
    // A map no vehicle is on any more (it switched maps) is put away.
    const m = maps[id], onMap = byMap[id] || [];
    m.section.hidden = onMap.length === 0;
    if (m.section.hidden) continue;
    wantPicture(m, onMap[0].state.map);
    complete = drawMap(m, onMap, now) && complete;
  }
  if (complete && !firstPictureMarked && Object.keys(byMap).length) {
    firstPictureMarked = true;
    performance.mark(FIRST_PICTURE_MARK);
  }
  fillPoseText();
  requestAnimationFrame(frame);
}

// -- the stream -------------------------------------------------------------------

function takeFull(f) {
  const now = performance.now();
  streamId = f.stream;
  order = f.vehicles.map(entry => {
    const v = vehicleFor(entry.key);
    v.trail = entry.trail;
    v.to = null;
    if (entry.pose) setPose(v, entry.pose, now);
    return v;
  });
  for (let i = 0; i < order.length; i++) applyParts(order[i], f.vehicles[i]);
  markSharedNames();
  order.forEach(fillRow);
  fullFrameSeen = true;
  postSelection();   // a new stream: the view is told the selection again
}

function takeChanges(f) {
  const now = performance.now();
  for (let i = 0; i < f.poses.length; i += 4) {
    setPose(order[f.poses[i]], [f.poses[i + 1], f.poses[i + 2], f.poses[i + 3]], now);
  }
  let labels = false;
  for (const change of f.changes) {
    labels = labels || "label" in change;
    applyParts(order[change.i], change);
  }
  if (labels) { markSharedNames(); order.forEach(fillRow); }
}

function connect() {
  const stream = new EventSource("/events");
  const status = document.getElementById("stream");
  stream.onopen = () => { status.dataset.status = "open"; status.textContent = "live"; };
  stream.onerror = () => {
    status.dataset.status = "lost";
    status.textContent = "connection to the view lost, reconnecting…";
  };
  stream.onmessage = message => {
    const f = JSON.parse(message.data);
    if (f.full) takeFull(f); else takeChanges(f);
  };
  stream.addEventListener("laser", message => {
    const value = JSON.parse(message.data).laser;
    if (value.key === selectedKey) laser = value;
  });
}

connect();
requestAnimationFrame(frame);
fetch("/api/config", {credentials: "same-origin"})
  .then(response => response.json())
  .then(config => {
    controlAllowed = config.control;
    document.getElementById("mode-note").textContent = controlAllowed ? "control enabled" : "read-only";
    if (controlAllowed) {
      setUpControl();
      const v = vehicles[selectedKey];
      if (v) fillDetail(v, true);
    }
  })
  .catch(() => {});
