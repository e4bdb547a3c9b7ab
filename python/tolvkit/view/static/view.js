// The live view's page. State arrives as server-sent events: a full frame
// first, then frames with only what changed (the poses of the vehicles that
// moved, how far along its path each driving one is, the parts of a vehicle
// that changed, new events and log lines), and the laser points of the
// vehicle this page selected. Map pictures (PNG) and layouts are fetched by
// their version and kept.
//
// Drawing, per map: the background (grid picture, areas, paths, stations)
// on a layer of its own, drawn again only when the zoom level, the map or
// the canvas size changes, or the view pans past the margin it was drawn
// with; over it, every animation frame, the trails, planned paths and goals
// (a few strokes per state: cheaper than copying a second layer) and the
// vehicles, each eased from its last drawn pose to the newest one so that
// motion stays smooth between polls. Labels follow the
// zoom: every vehicle's once few enough are in view, else only the
// selected, hovered and troubled vehicles'; trails and paths likewise by
// the scale.
"use strict";

const VEHICLE_RADIUS = 0.3;          // m, as drawn
const MIN_RADIUS_PX = 4;             // a vehicle stays this visible from afar
const PICK_RADIUS_PX = 14;           // a click this close to a vehicle selects it
const LABELS_IN_VIEW = 100;          // vehicles in view up to which every one is labelled: zoomed in on a crowd, or a small fleet
const TRAIL_SCALE = 6;               // px per m from which every vehicle's trail and path are drawn
const LAYER_MARGIN = 0.5;            // of the canvas, drawn around it on each side: panning that far redraws nothing
// A vehicle glides from one pose to the next over the time between them:
// as read close up, once a second from afar (hub.OUT_OF_VIEW_INTERVAL).
const EASE_MIN_MS = 40, EASE_MAX_MS = 1100;
const TRAIL_SPACING = 0.05, TRAIL_POINTS = 400, LINES_KEPT = 30;   // as the view keeps them
const VIEWED_MAX = 200;              // vehicles in view up to which the view is told them (hub.MAX_VIEWED): polled and sent at the full rate
const VIEW_REPORT_MS = 500;          // the vehicles in view are told at most this often
const STATS_FRAMES = 600;            // frame times kept for frameStats()
const FIRST_PICTURE_MARK = "tolv-first-picture";
const TROUBLE = ["error", "unreachable", "failed", "blocked"];
const EVENT_NAMES = {
  1: "connected", 2: "disconnected", 3: "connection lost",
  100: "command started", 101: "command finished", 102: "command failed", 103: "running mode changed",
  110: "navigation started", 111: "arrived", 112: "navigation failed", 113: "navigation cancelled",
  114: "paused", 115: "resumed", 120: "speed watchdog stop", 121: "obstacle stop",
  130: "battery low", 131: "charging on the board", 132: "left the board",
  140: "script state", 141: "firmware update ended", 142: "calibration ended", 143: "restart completed",
};
const LOG_LEVELS = ["DEBUG", "INFO", "WARN", "ERROR"];
const STATUS_PART = ["label", "serial", "status", "state", "message", "map", "layout"];

const vehicles = {};   // key -> vehicle
let order = [];        // the full frame's order: index -> vehicle
const maps = {};       // map id -> map
const layouts = {};    // digest -> layout, or null while it is fetched
let controlAllowed = false;
let streamId = null;
let selectedKey = null;
let hoveredKey = null;
let follow = false;
let laser = null;      // {key, points} of the selected vehicle
let fullFrameSeen = false;
let firstPictureMarked = false;
const frameTimes = [], messageTimes = [];
let lastLabelled = 0;
let viewReported = "", viewReportedAt = 0;
const list = new FleetList((key, reveal) => select(key, reveal));

function keep(times, ms) {
  times.push(ms);
  if (times.length > STATS_FRAMES) times.shift();
}

function percentile(times, p) {
  if (!times.length) return 0;
  const sorted = times.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

// What the page shows, for whoever checks it (tests, the console).
window.tolvView = {
  state(key) {
    const v = vehicles[key];
    if (!v) return null;
    const s = v.state, style = styleOf(s.state);
    return Object.assign({status: s.status, state: s.state, label: displayName(v), message: shownMessage(s),
                          map: s.map ? s.map.id : "", colour: [1, 3, 5].map(i => parseInt(style.colour.slice(i, i + 2), 16)),
                          selected: key === selectedKey, laser: laser && laser.key === key ? laser.points.length : 0},
                         v.drawn || {});
  },
  select(key) { select(key, true); },
  summary() { return list.counts(order); },
  // The vehicles drawn in the last frame, and how many of them labelled.
  drawn() { return {keys: order.filter(v => v.drawn).map(v => v.key), labelled: lastLabelled}; },
  listed() { return list.sorted.map(v => v.key); },
  zoom(steps) { for (const m of shownMaps()) m.camera.zoomAt(steps, m.canvas.width / 2, m.canvas.height / 2); },
  fit() { for (const m of shownMaps()) fitMap(m); },
  // Main-thread work per animation frame (drawing) and per frame of the
  // stream (taking it in), in ms.
  frameStats() {
    return {frames: frameTimes.length, p50: percentile(frameTimes, 0.5), p95: percentile(frameTimes, 0.95),
            max: percentile(frameTimes, 1), messages: messageTimes.length,
            messageP95: percentile(messageTimes, 0.95), messageMax: percentile(messageTimes, 1)};
  },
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
  v = vehicles[key] = {key, state: {key, status: "connecting", state: "unreachable", message: "", left: 0},
                       trail: [], from: null, to: null, easeStart: 0, easeMs: 0, lastSample: 0, drawn: null};
  return v;
}

// Takes in a vehicle's parts; `full`: from a full frame, whose events and
// log lines are the recent ones, where a change's are new ones.
function applyParts(v, parts, full) {
  const s = v.state;
  for (const name of STATUS_PART) if (name in parts) s[name] = parts[name];
  for (const name of ["running", "nav", "path", "left", "speed"]) if (name in parts) s[name] = parts[name];
  for (const name of ["events", "logs"]) {
    if (name in parts) s[name] = full ? parts[name] : (s[name] || []).concat(parts[name]).slice(-LINES_KEPT);
  }
  // The picture is asked for as soon as the view has it, not at the next frame.
  if (s.map && s.map.id) wantPicture(mapFor(s.map.id), s.map);
  if (s.layout) fetchLayout(s.layout);
  list.changed();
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

// On the map, where space is short: the address alone stands for a shared name.
function mapLabel(v) {
  return v.sharedName ? v.key : (v.state.label || v.key);
}

function markSharedNames() {
  const counts = {};
  for (const v of order) counts[v.state.label] = (counts[v.state.label] || 0) + 1;
  for (const v of order) v.sharedName = counts[v.state.label] > 1;
}

function shownMessage(s) {
  if (s.status === "lost") return "Controller lost: " + s.message;
  if (s.status === "never reached") return "Never reached: " + s.message;
  return s.message;
}

// The state, or how the link stands while the view has no state to show.
function badgeText(s) {
  return s.status === "online" ? styleOf(s.state).label : s.status;
}

function isTrouble(v) {
  return TROUBLE.includes(v.state.state) && v.state.status !== "connecting";
}

// -- the selected vehicle -----------------------------------------------------

// Selects vehicle `key`; `reveal`: chosen from the list or the search, so
// the map turns to it.
function select(key, reveal) {
  const v = vehicles[key];
  if (!v) return;
  // The view sends a vehicle's points when they change: those of the
  // vehicle selected before stay right.
  if (key !== selectedKey) laser = null;
  selectedKey = key;
  document.getElementById("detail").hidden = false;
  fillDetail(v, true);
  list.changed();
  list.update(order, performance.now(), true);
  if (reveal) {
    list.reveal(key);
    // Turned to only when out of sight: the others in view stay put.
    const m = v.state.map && maps[v.state.map.id];
    if (m && v.to && !v.drawn) m.camera.lookAt(v.to.x, v.to.y);
  }
  postSelection();
}

// Tells the view which vehicles this page has in view up close (none from
// afar): it polls them at the full rate while they stand, and sends their
// poses as they are read; the others' once a second.
function reportView(now) {
  if (!streamId || now - viewReportedAt < VIEW_REPORT_MS) return;
  viewReportedAt = now;
  const keys = order.filter(v => v.drawn).map(v => v.key);
  const named = keys.length <= VIEWED_MAX ? keys : [];
  const text = named.join(" ");
  if (text === viewReported) return;
  viewReported = text;
  fetch("/api/view", {method: "POST", headers: {"Content-Type": "application/json"}, credentials: "same-origin",
                      body: JSON.stringify({stream: streamId, vehicles: named})}).catch(() => { viewReported = ""; });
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
    if (controlAllowed && s.layout && layouts[s.layout]) fillStationChoice(layouts[s.layout]);
  }
  if (card.dataset.state !== s.state || fresh) {
    card.dataset.state = s.state;
    const mark = card.querySelector(".mark");
    mark.textContent = "";
    mark.appendChild(stateIcon(s.state, 14));
  }
  card.dataset.status = s.status;
  setText(card.querySelector(".label"), displayName(v));
  setText(card.querySelector(".badge"), badgeText(s));
  setText(card.querySelector(".message"), shownMessage(s));
  setText(card.querySelector(".serial"), s.serial || "");
  const r = s.running;
  if (r) {
    setText(card.querySelector(".mode"), r.mode + (r.on_board ? " (on the board)" : ""));
    card.querySelector(".battery-bar").value = r.battery;
    setText(card.querySelector(".battery"), r.battery + "%  " + r.voltage.toFixed(1) + " V" + (r.charging ? "  charging" : ""));
    setText(card.querySelector(".flags"), r.flags.join(", ") || "none");
  }
  if (s.speed) setText(card.querySelector(".speed"), s.speed[0].toFixed(1) + " m/s  " + s.speed[1].toFixed(1) + " rad/s");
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

function fillLines(element, entries, format) {
  entries = entries || [];
  const key = entries.length ? entries[entries.length - 1][0] + "/" + entries.length : "";
  if (element.dataset.key === key) return;
  element.dataset.key = key;
  element.textContent = "";
  for (const entry of entries.slice().reverse()) {
    const [text, className] = format(entry);
    const item = document.createElement("li");
    item.textContent = text;
    item.className = className;
    element.appendChild(item);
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
  section.innerHTML = '<h2><span class="title"></span> <button type="button" class="fit">Fit</button>' +
                      ' <label><input type="checkbox" class="follow"> follow the selected vehicle</label>' +
                      ' <span class="keys">wheel or +/− zoom, drag or arrows pan, 0 fits, f follows</span></h2>';
  section.querySelector(".title").textContent = "Map " + id;
  const canvas = document.createElement("canvas");
  canvas.tabIndex = 0;
  section.appendChild(canvas);
  document.getElementById("maps").appendChild(section);
  m = maps[id] = {id, section, canvas, geometry: null, picture: null, pictureStamp: null,
                  background: document.createElement("canvas"), backgroundKey: "", layer: null};
  m.camera = new Camera(canvas, () => {});
  canvas.addEventListener("click", event => { if (!m.camera.dragged) pick(m, event); });
  canvas.addEventListener("pointermove", event => hover(m, event));
  canvas.addEventListener("pointerleave", () => { hoveredKey = null; });
  canvas.addEventListener("keydown", event => { if (mapKey(m, event)) event.preventDefault(); });
  section.querySelector(".fit").addEventListener("click", () => fitMap(m));
  section.querySelector(".follow").addEventListener("change", event => setFollow(event.target.checked));
  return m;
}

function shownMaps() {
  return Object.values(maps).filter(m => !m.section.hidden && m.geometry);
}

function setFollow(on) {
  follow = on;
  for (const box of document.querySelectorAll(".map .follow")) box.checked = on;
}

function mapKey(m, event) {
  if (m.camera.key(event)) { setFollow(false); return true; }
  if (event.key === "0") fitMap(m);
  else if (event.key === "f") setFollow(!follow);
  else return false;
  return true;
}

// The whole map: its grid's extent.
function fitMap(m) {
  const g = m.geometry;
  if (!g) return;
  setFollow(false);
  m.camera.fit({x0: g.origin[0], y0: g.origin[1], x1: g.origin[0] + g.width * g.resolution,
                y1: g.origin[1] + g.height * g.resolution});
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
  const width = Math.round(m.canvas.clientWidth * ratio), height = Math.round(m.canvas.clientHeight * ratio);
  if (m.canvas.width !== width || m.canvas.height !== height) {
    const wasFitted = m.camera.fitted && m.camera.level === 0;
    m.canvas.width = width;
    m.canvas.height = height;
    m.layer = null;
    if (wasFitted || !m.camera.fitted) fitMap(m);
  }
}

// Where the background layer lies: around the camera's centre
// when drawn, LAYER_MARGIN of the canvas beyond it on each side. Kept
// while the view stays within it at the same zoom level.
function layerFor(m) {
  const c = m.camera, w = m.canvas.width, h = m.canvas.height, l = m.layer;
  if (l && l.level === c.level && l.canvasWidth === w && l.canvasHeight === h &&
      Math.abs(l.centre[0] - c.centre[0]) * c.scale <= LAYER_MARGIN * w &&
      Math.abs(l.centre[1] - c.centre[1]) * c.scale <= LAYER_MARGIN * h) return l;
  const width = Math.round(w * (1 + 2 * LAYER_MARGIN)), height = Math.round(h * (1 + 2 * LAYER_MARGIN));
  m.background.width = width;
  m.background.height = height;
  m.backgroundKey = "";
  m.layer = {level: c.level, centre: c.centre.slice(), canvasWidth: w, canvasHeight: h, width, height,
             projection: c.projection(c.centre.slice(), width, height), redraws: (l ? l.redraws : 0) + 1};
  return m.layer;
}

// The layout drawn on a map: that of the first vehicle on it that has one.
function layoutOf(m, onMap) {
  const v = onMap.find(v => v.state.layout && layouts[v.state.layout]);
  return v ? v.state.layout : null;
}

function drawBackground(m, layer, digest) {
  const key = [m.pictureStamp, m.picture ? 1 : 0, digest].join("/");
  if (m.backgroundKey === key) return;
  m.backgroundKey = key;
  const p = layer.projection, context = m.background.getContext("2d");
  context.clearRect(0, 0, layer.width, layer.height);
  const g = m.geometry, worldWidth = g.width * g.resolution, worldHeight = g.height * g.resolution;
  if (m.picture) {
    context.imageSmoothingEnabled = p.scale < 1 / g.resolution;
    context.drawImage(m.picture, p.x(g.origin[0]), p.y(g.origin[1] + worldHeight), worldWidth * p.scale,
                      worldHeight * p.scale);
  }
  context.font = Math.max(10, Math.round(0.4 * p.scale)) + "px system-ui, sans-serif";
  if (digest) drawLayout(context, p, layouts[digest]);
}

// What is left of the planned path: from the vehicle through the last
// left - 1 points of the path (the view sends a path once per plan).
function remainingPath(v) {
  const s = v.state, path = s.path || [], left = s.left || 0;
  if (!v.to || left < 2 || left > path.length) return [];
  return [[v.to.x, v.to.y]].concat(path.slice(path.length - left + 1));
}

// Adds a polyline to the current path.
function addLine(context, p, points) {
  points.forEach((point, i) => (i ? context.lineTo : context.moveTo).call(context, p.x(point[0]), p.y(point[1])));
}

// Strokes the current path of one state's trails, paths or goals.
function strokeAll(context, colour, width, dash, alpha) {
  context.strokeStyle = colour;
  context.lineWidth = width;
  context.globalAlpha = alpha;
  context.setLineDash(dash);
  context.stroke();
  context.setLineDash([]);
  context.globalAlpha = 1;
}

// The trails, remaining paths and goals, one stroke per state and kind
// whatever the number of vehicles.
function drawTrails(context, p, onMap) {
  const all = p.scale >= TRAIL_SCALE, byState = {};
  for (const v of onMap) {
    if (!(all || v.key === selectedKey) || !list.shows(v)) continue;
    const s = v.state, moving = s.status === "online" && s.nav && ["RUNNING", "PAUSED"].includes(s.nav.status);
    if (v.trail.length < 2 && !moving) continue;
    (byState[s.state] = byState[s.state] || []).push([v, moving]);
  }
  for (const state in byState) {
    const colour = styleOf(state).colour, drawn = byState[state];
    context.beginPath();
    for (const [v] of drawn) if (v.trail.length > 1) addLine(context, p, v.trail);
    strokeAll(context, colour, Math.max(1.5, 0.1 * p.scale), [], 0.5);
    context.beginPath();
    for (const [v, moving] of drawn) if (moving) addLine(context, p, remainingPath(v));
    strokeAll(context, colour, 1.5, [6, 4], 1);
    context.beginPath();
    for (const [v, moving] of drawn) {
      const goal = moving && v.state.nav.goal;
      if (!goal) continue;
      const x = p.x(goal.pose[0]), y = p.y(goal.pose[1]), r = Math.max(4, 0.5 * p.scale);
      context.moveTo(x + r, y);
      context.arc(x, y, r, 0, 2 * Math.PI);
    }
    strokeAll(context, colour, 2, [], 1);
  }
}

function drawLaser(context, p, pose) {
  // Laser points are in the vehicle's frame: x forward, y left.
  const cos = Math.cos(pose.yaw), sin = Math.sin(pose.yaw);
  context.fillStyle = "#e53935";
  for (const [lx, ly] of laser.points) {
    context.fillRect(p.x(pose.x + lx * cos - ly * sin) - 1, p.y(pose.y + lx * sin + ly * cos) - 1, 2, 2);
  }
}

function ring(context, x, y, radius, colour, width) {
  context.beginPath();
  context.arc(x, y, radius, 0, 2 * Math.PI);
  context.strokeStyle = colour;
  context.lineWidth = width;
  context.stroke();
}

// Labels with a light halo, readable over the grid and each other's marks.
function drawLabels(context, labelled, radius) {
  context.font = "bold 11px system-ui, sans-serif";
  context.lineJoin = "round";
  context.lineWidth = 3;
  context.strokeStyle = "rgba(255, 255, 255, 0.85)";
  for (const [text, x, y, trouble] of labelled) {
    context.strokeText(text, x + radius + 3, y + 4);
    context.fillStyle = trouble ? "#b71c1c" : "#102030";
    context.fillText(text, x + radius + 3, y + 4);
  }
}

// Draws the vehicles of map `m` that are in view and pass the filter.
function drawVehicles(context, m, onMap, now) {
  const c = m.camera, p = c.projection(), w = m.canvas.width, h = m.canvas.height;
  const radius = Math.max(MIN_RADIUS_PX, VEHICLE_RADIUS * p.scale), reach = radius * 2 + 2;
  const byState = {}, inView = [];
  let selected = null, hovered = null;
  for (const v of onMap) {
    v.drawn = null;
    const pose = shownPose(v, now);
    if (!pose || !list.shows(v)) continue;
    const px = p.x(pose.x), py = p.y(pose.y);
    if (px < -reach || py < -reach || px > w + reach || py > h + reach) continue;
    (byState[v.state.state] = byState[v.state.state] || []).push({x: px, y: py, yaw: pose.yaw});
    v.drawn = {x: pose.x, y: pose.y, yaw: pose.yaw, px, py};
    inView.push(v);
    if (v.key === selectedKey) selected = v;
    if (v.key === hoveredKey) hovered = v;
  }
  const labelAll = inView.length <= LABELS_IN_VIEW, labelled = [];
  for (const v of inView) {
    const trouble = isTrouble(v);
    if (labelAll || trouble || v.key === selectedKey || v.key === hoveredKey) {
      labelled.push([mapLabel(v), v.drawn.px, v.drawn.py, trouble]);
    }
  }
  if (selected && laser && laser.key === selected.key && selected.state.status === "online") {
    drawLaser(context, p, selected.drawn);
  }
  // The calm ones first: trouble is drawn on top.
  for (const state of list.states.slice().reverse()) drawMarks(context, state, byState[state] || [], radius);
  if (hovered) ring(context, hovered.drawn.px, hovered.drawn.py, radius + 3, "#455a64", 1.5);
  if (selected) ring(context, selected.drawn.px, selected.drawn.py, radius + 4, "#000", 2);
  drawLabels(context, labelled, radius);
  return labelled.length;
}

// Draws map `m`; true when its picture is complete: the grid and layout in,
// and every vehicle on it placed.
function drawMap(m, onMap, now) {
  fitCanvas(m);
  const context = m.canvas.getContext("2d");
  context.clearRect(0, 0, m.canvas.width, m.canvas.height);
  if (!m.geometry) return false;
  const c = m.camera, chosen = vehicles[selectedKey];
  if (follow && chosen && chosen.state.map && chosen.state.map.id === m.id && chosen.to) {
    const pose = shownPose(chosen, now);
    c.lookAt(pose.x, pose.y);
  }
  const layer = layerFor(m);
  drawBackground(m, layer, layoutOf(m, onMap));
  const dx = (layer.centre[0] - c.centre[0]) * c.scale + (m.canvas.width - layer.width) / 2;
  const dy = (c.centre[1] - layer.centre[1]) * c.scale + (m.canvas.height - layer.height) / 2;
  context.drawImage(m.background, Math.round(dx), Math.round(dy));
  drawTrails(context, c.projection(), onMap);
  lastLabelled += drawVehicles(context, m, onMap, now);
  return m.picture !== null && onMap.every(v => (!v.state.layout || layouts[v.state.layout]) &&
                                               (v.to || v.state.status !== "online"));
}

// The vehicle drawn nearest to a canvas point of map `m`, within PICK_RADIUS_PX.
function nearest(m, event) {
  const [x, y] = m.camera.canvasPoint(event), ratio = m.canvas.width / (m.canvas.clientWidth || 1);
  let best = null, bestDistance = PICK_RADIUS_PX * ratio;
  for (const v of order) {
    if (!v.drawn || !v.state.map || v.state.map.id !== m.id) continue;
    const distance = Math.hypot(v.drawn.px - x, v.drawn.py - y);
    if (distance <= bestDistance) { best = v; bestDistance = distance; }
  }
  return best;
}

function pick(m, event) {
  const v = nearest(m, event);
  if (v) select(v.key);
}

function hover(m, event) {
  if (m.camera.pointers.size) return;   // dragging
  const v = nearest(m, event);
  hoveredKey = v ? v.key : null;
  m.canvas.title = v ? displayName(v) + ": " + badgeText(v.state) : "";
}

// Why there is no map to show yet, in words.
function whyNoMap() {
  if (!fullFrameSeen) return "Waiting for the view…";
  const reached = order.filter(v => v.state.status === "online");
  if (order.some(v => v.state.status === "connecting")) return "Connecting to the controllers…";
  if (!reached.length) {
    const first = order[0];
    return "No controller answered" + (first ? " (" + first.key + ": " + first.state.message + ")" : "") + ".";
  }
  const without = reached.filter(v => !v.state.map);
  if (without.length === reached.length) {
    return "No map to draw: " + (reached.length === 1 ? "the controller" : "none of the " + reached.length +
           " controllers reached") + " has a map loaded. Load one on the controller (a tolv-sim data folder " +
           "seeded with the sample warehouse has one).";
  }
  return "Waiting for a map…";
}

function frame(now) {
  const started = performance.now();
  const byMap = {};
  for (const v of order) {
    const map = v.state.map;
    if (map && map.id) (byMap[map.id] = byMap[map.id] || []).push(v);
  }
  let complete = fullFrameSeen;
  lastLabelled = 0;
  for (const id in maps) {
    // A map no vehicle is on any more (it switched maps) is put away.
    const m = maps[id], onMap = byMap[id] || [];
    m.section.hidden = onMap.length === 0;
    if (m.section.hidden) continue;
    wantPicture(m, onMap[0].state.map);
    complete = drawMap(m, onMap, now) && complete;
  }
  const noMap = document.getElementById("no-map");
  noMap.hidden = Object.keys(byMap).length > 0;
  if (!noMap.hidden) setText(noMap, whyNoMap());
  if (complete && !firstPictureMarked && Object.keys(byMap).length) {
    firstPictureMarked = true;
    performance.mark(FIRST_PICTURE_MARK);
  }
  list.update(order, now);
  reportView(now);
  fillPoseText();
  keep(frameTimes, performance.now() - started);
  requestAnimationFrame(frame);
}

// -- the stream -------------------------------------------------------------------

function takeFull(f) {
  const now = performance.now();
  streamId = f.stream;
  list.setStates(f.states);
  order = f.vehicles.map(entry => {
    const v = vehicleFor(entry.key);
    v.trail = entry.trail;
    v.to = null;
    if (entry.pose) setPose(v, entry.pose, now);
    return v;
  });
  for (let i = 0; i < order.length; i++) applyParts(order[i], f.vehicles[i], true);
  markSharedNames();
  fullFrameSeen = true;
  viewReported = "";
  postSelection();   // a new stream: the view is told the selection and the view again
}

function takeChanges(f) {
  const now = performance.now();
  for (let i = 0; i < f.poses.length; i += 4) {
    setPose(order[f.poses[i]], [f.poses[i + 1], f.poses[i + 2], f.poses[i + 3]], now);
  }
  for (let i = 0; i < f.left.length; i += 2) {
    const v = order[f.left[i]];
    v.state.left = f.left[i + 1];
  }
  for (let i = 0; i < f.speeds.length; i += 3) {
    const v = order[f.speeds[i]];
    v.state.speed = [f.speeds[i + 1], f.speeds[i + 2]];
    if (v.key === selectedKey) fillDetail(v);
  }
  let labels = false;
  for (const change of f.changes) {
    labels = labels || "label" in change;
    applyParts(order[change.i], change, false);
  }
  if (labels) markSharedNames();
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
    const started = performance.now();
    const f = JSON.parse(message.data);
    if (f.full) takeFull(f); else takeChanges(f);
    keep(messageTimes, performance.now() - started);
  };
  stream.addEventListener("laser", message => {
    const value = JSON.parse(message.data).laser;
    if (value.key === selectedKey) laser = value;
  });
}

document.addEventListener("keydown", event => {
  // Keys typed into the search box or a form are theirs.
  if (event.target !== document.body) return;
  const m = shownMaps()[0];
  if (m && mapKey(m, event)) event.preventDefault();
});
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
