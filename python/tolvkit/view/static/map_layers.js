// What a map holds, drawn on a canvas: virtual areas, paths (lines, arcs,
// Beziers) and stations, in world metres projected to canvas pixels (p:
// {scale, x(), y()}, camera.js), over
// the occupancy grid (a PNG picture the browser decodes). view.js draws the
// vehicles on top.
"use strict";

const SLOW_DOWN_BAND = 1.0;          // m: the controller's width of slow-down bands
const STATION_LABEL_SCALE = 12;      // px per m from which stations are named: from afar their names overlap
const AREA_STYLES = {
  OBSTACLE: "rgba(220, 30, 30, 0.45)", SLOW_DOWN: "rgba(240, 190, 0, 0.4)", INFLATE: "rgba(150, 80, 200, 0.35)",
};

function polyline(context, p, points) {
  context.beginPath();
  points.forEach((point, i) => (i ? context.lineTo : context.moveTo).call(context, p.x(point[0]), p.y(point[1])));
}

function circumcentre(a, b, c) {
  const d = 2 * (a[0] * (b[1] - c[1]) + b[0] * (c[1] - a[1]) + c[0] * (a[1] - b[1]));
  if (Math.abs(d) < 1e-9) return null;
  const sa = a[0] * a[0] + a[1] * a[1], sb = b[0] * b[0] + b[1] * b[1], sc = c[0] * c[0] + c[1] * c[1];
  return [(sa * (b[1] - c[1]) + sb * (c[1] - a[1]) + sc * (a[1] - b[1])) / d,
          (sa * (c[0] - b[0]) + sb * (a[0] - c[0]) + sc * (b[0] - a[0])) / d];
}

// Points along the arc from start through middle to end (a line when the
// three are collinear).
function arcPoints(start, middle, end) {
  const centre = circumcentre(start, middle, end);
  if (!centre) return [start, end];
  const angle = q => Math.atan2(q[1] - centre[1], q[0] - centre[0]);
  const a0 = angle(start), turn = x => ((x % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI);
  const toMiddle = turn(angle(middle) - a0), toEnd = turn(angle(end) - a0);
  const sweep = toMiddle < toEnd ? toEnd : toEnd - 2 * Math.PI;
  const radius = Math.hypot(start[0] - centre[0], start[1] - centre[1]);
  const points = [];
  for (let i = 0; i <= 48; i++) {
    const a = a0 + sweep * i / 48;
    points.push([centre[0] + radius * Math.cos(a), centre[1] + radius * Math.sin(a)]);
  }
  return points;
}

function drawPath(context, p, path, stations) {
  const from = stations[path.from], to = stations[path.to];
  if (!from || !to) return;
  const a = from.pose, b = to.pose, c = path.controls;
  context.beginPath();
  context.moveTo(p.x(a[0]), p.y(a[1]));
  if (path.shape === "BEZIER" && c.length === 1) {
    context.quadraticCurveTo(p.x(c[0][0]), p.y(c[0][1]), p.x(b[0]), p.y(b[1]));
  } else if (path.shape === "BEZIER" && c.length === 2) {
    context.bezierCurveTo(p.x(c[0][0]), p.y(c[0][1]), p.x(c[1][0]), p.y(c[1][1]), p.x(b[0]), p.y(b[1]));
  } else if (path.shape === "ARC" && c.length === 1) {
    for (const q of arcPoints(a, c[0], b)) context.lineTo(p.x(q[0]), p.y(q[1]));
  } else {
    context.lineTo(p.x(b[0]), p.y(b[1]));
  }
  context.strokeStyle = path.one_way ? "#3ab0c0" : "#7aaaf0";
  context.lineWidth = Math.max(1.5, 0.12 * p.scale);
  context.stroke();
}

function drawArea(context, p, area) {
  const style = AREA_STYLES[area.type];
  const v = area.vertices;
  if (!style) return;
  context.fillStyle = context.strokeStyle = style;
  if (area.shape === "POLYGON" && v.length >= 3) {
    polyline(context, p, v);
    context.closePath();
    context.fill();
  } else if (area.shape === "CIRCLE" && v.length === 2) {
    context.beginPath();
    context.arc(p.x(v[0][0]), p.y(v[0][1]), Math.hypot(v[1][0] - v[0][0], v[1][1] - v[0][1]) * p.scale, 0, 2 * Math.PI);
    context.fill();
  } else if ((area.shape === "LINE" && v.length === 2) || (area.shape === "ARC" && v.length === 3)) {
    polyline(context, p, area.shape === "ARC" ? arcPoints(v[0], v[1], v[2]) : v);
    context.lineWidth = (area.type === "OBSTACLE" ? area.width_speed : SLOW_DOWN_BAND) * p.scale;
    context.stroke();
  }
}

function drawStation(context, p, station) {
  const [x, y, yaw] = station.pose;
  const size = Math.max(3, 0.25 * p.scale);
  context.fillStyle = station.type === "charging" ? "#fa8c00" : "#149640";
  context.beginPath();
  context.arc(p.x(x), p.y(y), size, 0, 2 * Math.PI);
  context.fill();
  context.strokeStyle = context.fillStyle;
  context.lineWidth = Math.max(1, size / 3);
  context.beginPath();
  context.moveTo(p.x(x), p.y(y));
  context.lineTo(p.x(x + 0.6 * Math.cos(yaw)), p.y(y + 0.6 * Math.sin(yaw)));
  context.stroke();
  if (p.scale < STATION_LABEL_SCALE) return;
  context.fillStyle = "#123";
  context.fillText(station.id, p.x(x) + size + 2, p.y(y) - size - 2);
}

// The map's own objects: areas, then paths, then stations on top.
function drawLayout(context, p, layout) {
  const stations = {};
  for (const s of layout.stations) stations[s.id] = s;
  for (const area of layout.areas) drawArea(context, p, area);
  for (const path of layout.paths) drawPath(context, p, path, stations);
  for (const s of layout.stations) drawStation(context, p, s);
}
