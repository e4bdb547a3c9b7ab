// Where a map's canvas looks: a centre in world metres and a zoom level,
// moved by the wheel, a drag, two fingers, or the keys. Zoom goes in steps
// (ZOOM_STEPS per doubling), so the layers drawn for one zoom level serve
// every frame at that level.
"use strict";

const ZOOM_STEPS = 4;                 // zoom levels per doubling of the scale
const MIN_LEVEL = -8;                 // a quarter of the fitted scale
const MAX_SCALE = 400;                // px per m at the closest
const KEY_PAN = 0.15;                 // of the canvas per arrow key
const DRAG_SLOP_PX = 5;               // a press that moves less is a click

class Camera {
  constructor(canvas, onChange) {
    this.canvas = canvas;
    this.onChange = onChange;
    this.centre = [0, 0];
    this.fitScale = 1;
    this.level = 0;
    this.fitted = false;
    this.pointers = new Map();   // pointer id -> [x, y] in canvas pixels
    this.gesture = null;
    this.dragged = false;
    this.listen();
  }

  get scale() { return this.fitScale * Math.pow(2, this.level / ZOOM_STEPS); }

  // The world rectangle {x0, y0, x1, y1} in view, with a margin around.
  fit(bounds) {
    const w = Math.max(1e-3, bounds.x1 - bounds.x0), h = Math.max(1e-3, bounds.y1 - bounds.y0);
    this.fitScale = Math.min(this.canvas.width / w, this.canvas.height / h) * 0.96;
    this.centre = [(bounds.x0 + bounds.x1) / 2, (bounds.y0 + bounds.y1) / 2];
    this.level = 0;
    this.fitted = true;
    this.onChange();
  }

  // World metres to canvas pixels, for a canvas of `width` x `height`
  // around world point `centre` (the camera's own by default).
  projection(centre, width, height) {
    const scale = this.scale, c = centre || this.centre;
    const w = width || this.canvas.width, h = height || this.canvas.height;
    return {scale, x: x => (x - c[0]) * scale + w / 2, y: y => h / 2 - (y - c[1]) * scale};
  }

  toWorld(px, py) {
    const scale = this.scale;
    return [this.centre[0] + (px - this.canvas.width / 2) / scale, this.centre[1] - (py - this.canvas.height / 2) / scale];
  }

  // Zooms by `steps` levels keeping the world point under canvas pixel (px, py) there.
  zoomAt(steps, px, py) {
    const maxLevel = Math.floor(ZOOM_STEPS * Math.log2(MAX_SCALE / this.fitScale));
    const level = Math.max(MIN_LEVEL, Math.min(maxLevel, this.level + steps));
    if (level === this.level) return;
    const before = this.toWorld(px, py);
    this.level = level;
    const after = this.toWorld(px, py);
    this.centre = [this.centre[0] + before[0] - after[0], this.centre[1] + before[1] - after[1]];
    this.onChange();
  }

  panBy(dx, dy) {
    this.centre = [this.centre[0] - dx / this.scale, this.centre[1] + dy / this.scale];
    this.onChange();
  }

  lookAt(x, y) {
    if (this.centre[0] === x && this.centre[1] === y) return;
    this.centre = [x, y];
    this.onChange();
  }

  canvasPoint(event) {
    const rect = this.canvas.getBoundingClientRect(), ratio = this.canvas.width / (rect.width || 1);
    return [(event.clientX - rect.left) * ratio, (event.clientY - rect.top) * ratio];
  }

  listen() {
    const c = this.canvas;
    c.addEventListener("wheel", event => {
      event.preventDefault();
      const [x, y] = this.canvasPoint(event);
      this.zoomAt(event.deltaY < 0 ? 1 : -1, x, y);
    }, {passive: false});
    c.addEventListener("pointerdown", event => {
      c.setPointerCapture(event.pointerId);
      this.pointers.set(event.pointerId, this.canvasPoint(event));
      this.gesture = this.pointers.size === 2 ? {distance: this.spread(), level: this.level} : null;
      if (this.pointers.size === 1) { this.pressed = this.canvasPoint(event); this.dragged = false; }
    });
    c.addEventListener("pointermove", event => {
      const last = this.pointers.get(event.pointerId);
      if (!last) return;
      const now = this.canvasPoint(event);
      this.pointers.set(event.pointerId, now);
      if (this.pointers.size === 1) {
        if (!this.dragged && Math.hypot(now[0] - this.pressed[0], now[1] - this.pressed[1]) < DRAG_SLOP_PX) return;
        this.dragged = true;
        this.panBy(now[0] - last[0], now[1] - last[1]);
      } else if (this.gesture && this.pointers.size === 2) {
        this.dragged = true;
        const [a, b] = Array.from(this.pointers.values());
        const steps = Math.round(ZOOM_STEPS * Math.log2(this.spread() / this.gesture.distance));
        this.zoomAt(this.gesture.level + steps - this.level, (a[0] + b[0]) / 2, (a[1] + b[1]) / 2);
      }
    });
    const release = event => {
      this.pointers.delete(event.pointerId);
      this.gesture = null;
    };
    c.addEventListener("pointerup", release);
    c.addEventListener("pointercancel", release);
  }

  spread() {
    const [a, b] = Array.from(this.pointers.values());
    return Math.max(1, Math.hypot(a[0] - b[0], a[1] - b[1]));
  }

  // A key pressed over the map: true when it was the camera's.
  key(event) {
    const w = this.canvas.width, h = this.canvas.height;
    const pans = {ArrowLeft: [KEY_PAN * w, 0], ArrowRight: [-KEY_PAN * w, 0],
                  ArrowUp: [0, KEY_PAN * h], ArrowDown: [0, -KEY_PAN * h]};
    if (event.key in pans) this.panBy(...pans[event.key]);
    else if (event.key === "+" || event.key === "=") this.zoomAt(1, w / 2, h / 2);
    else if (event.key === "-" || event.key === "_") this.zoomAt(-1, w / 2, h / 2);
    else return false;
    return true;
  }
}
