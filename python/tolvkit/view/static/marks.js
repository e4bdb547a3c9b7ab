// How each state looks: a colour and a shape of its own, so that the state
// reads without telling colours apart. The state names and their order come
// from the view (the full frame's "states"); this page only draws them.
"use strict";

const STATE_STYLES = {
  error:       {colour: "#d32f2f", shape: "cross",   label: "error"},
  unreachable: {colour: "#757575", shape: "ring",    label: "unreachable"},
  failed:      {colour: "#8e24aa", shape: "diamond", label: "navigation failed"},
  blocked:     {colour: "#ef6c00", shape: "octagon", label: "blocked"},
  paused:      {colour: "#1e88e5", shape: "pause",   label: "paused"},
  charging:    {colour: "#f9a825", shape: "square",  label: "charging"},
  driving:     {colour: "#2e7d32", shape: "arrow",   label: "driving"},
  idle:        {colour: "#78909c", shape: "circle",  label: "idle"},
};
const UNKNOWN_STYLE = {colour: "#000000", shape: "circle", label: "?"};

function styleOf(state) {
  return STATE_STYLES[state] || UNKNOWN_STYLE;
}

// Adds the outline of `shape` at canvas pixel (x, y), radius r, heading
// yaw (radians counter-clockwise in the world) to the current path.
function addShape(context, shape, x, y, r, yaw) {
  const corners = (count, turn, radius) => {
    for (let i = 0; i < count; i++) {
      const a = turn + 2 * Math.PI * i / count;
      (i ? context.lineTo : context.moveTo).call(context, x + radius * Math.cos(a), y - radius * Math.sin(a));
    }
    context.closePath();
  };
  if (shape === "arrow") {
    // Pointing where the vehicle heads, its middle on the pose.
    const c = Math.cos(yaw), s = Math.sin(yaw);
    const point = (f, l) => [x + (f * c - l * s) * r, y - (f * s + l * c) * r];
    const tip = point(1.5, 0), left = point(-0.9, 0.95), back = point(-0.45, 0), right = point(-0.9, -0.95);
    context.moveTo(tip[0], tip[1]);
    context.lineTo(left[0], left[1]);
    context.lineTo(back[0], back[1]);
    context.lineTo(right[0], right[1]);
    context.closePath();
  } else if (shape === "square") {
    context.rect(x - 0.9 * r, y - 0.9 * r, 1.8 * r, 1.8 * r);
  } else if (shape === "diamond") {
    corners(4, 0, 1.25 * r);
  } else if (shape === "octagon") {
    corners(8, Math.PI / 8, 1.1 * r);
  } else if (shape !== "ring") {
    context.moveTo(x + r, y);
    context.arc(x, y, r, 0, 2 * Math.PI);
  }
}

// Adds the white mark inside `shape` (a pause's bars, an error's cross, a
// stop sign's bar) to the current path.
function addMark(context, shape, x, y, r) {
  if (shape === "pause") {
    context.moveTo(x - 0.35 * r, y - 0.5 * r); context.lineTo(x - 0.35 * r, y + 0.5 * r);
    context.moveTo(x + 0.35 * r, y - 0.5 * r); context.lineTo(x + 0.35 * r, y + 0.5 * r);
  } else if (shape === "cross") {
    context.moveTo(x - 0.5 * r, y - 0.5 * r); context.lineTo(x + 0.5 * r, y + 0.5 * r);
    context.moveTo(x + 0.5 * r, y - 0.5 * r); context.lineTo(x - 0.5 * r, y + 0.5 * r);
  } else if (shape === "octagon") {
    context.moveTo(x - 0.55 * r, y); context.lineTo(x + 0.55 * r, y);
  }
}

// Draws the vehicles of one state, [{x, y, yaw}] in canvas pixels, radius
// r: one path for all of them, so that thousands cost a few calls.
function drawMarks(context, state, items, r) {
  if (!items.length) return;
  const style = styleOf(state);
  context.beginPath();
  if (style.shape === "ring") {
    for (const item of items) { context.moveTo(item.x + r, item.y); context.arc(item.x, item.y, r, 0, 2 * Math.PI); }
    context.strokeStyle = style.colour;
    context.lineWidth = Math.max(2, r / 2.5);
    context.stroke();
    return;
  }
  for (const item of items) addShape(context, style.shape, item.x, item.y, r, item.yaw);
  context.fillStyle = style.colour;
  context.fill();
  if (r < 4) return;
  context.beginPath();
  for (const item of items) addMark(context, style.shape, item.x, item.y, r);
  context.strokeStyle = "#fff";
  context.lineWidth = Math.max(1.5, r / 4);
  context.stroke();
}

// A small picture of a state's mark, for the summary bar and the list.
function stateIcon(state, size) {
  const canvas = document.createElement("canvas");
  const ratio = window.devicePixelRatio || 1;
  canvas.width = canvas.height = Math.round(size * ratio);
  canvas.style.width = canvas.style.height = size + "px";
  canvas.className = "state-icon";
  const s = size * ratio;
  drawMarks(canvas.getContext("2d"), state, [{x: s / 2, y: s / 2, yaw: Math.PI / 2}], s * 0.3);
  return canvas;
}
