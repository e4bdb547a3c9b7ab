// The fleet beside the map: a summary bar (vehicles per state, low battery,
// errors; a click filters the map and the list to them), a search box, and
// the list, sorted trouble first and drawn only where it is visible, so
// that thousands of rows cost what a screenful does.
"use strict";

const ROW_HEIGHT = 22;               // px, as view.css sets .vehicle-row
const LIST_SORT_MS = 250;            // the order is brought up to date at most this often
const LOW_BATTERY = 20;              // % and below: low, whatever the controller's flag says
const ERROR_LEVEL = 3;               // of a log line
const NUMBER_WIDTH = 10;             // digits a number in a name is padded to, so that tolv-sim-2 sorts before tolv-sim-10
const EXTRA_FILTERS = {
  low: {label: "low battery", test: v => !!v.state.running &&
        (v.state.running.battery <= LOW_BATTERY || v.state.running.flags.includes("low_battery"))},
  errors: {label: "errors", test: v => (v.state.logs || []).some(line => line[1] === ERROR_LEVEL)},
};

// A vehicle's name as it sorts, numbers padded; kept while the name stays.
function sortName(v) {
  const name = displayName(v);
  if (v.sortNameOf !== name) {
    v.sortNameOf = name;
    v.sortName = name.toLowerCase().replace(/\d+/g, digits => digits.padStart(NUMBER_WIDTH, "0"));
  }
  return v.sortName;
}

class FleetList {
  constructor(onSelect) {
    this.onSelect = onSelect;
    this.states = [];            // state names, trouble first
    this.filter = null;          // a state name, a key of EXTRA_FILTERS, or null
    this.query = "";
    this.sorted = [];            // the vehicles shown, in order
    this.dirty = true;
    this.sortedAt = -Infinity;
    this.scroller = document.getElementById("vehicle-list");
    this.spacer = document.createElement("div");
    this.spacer.className = "spacer";
    this.scroller.appendChild(this.spacer);
    this.rows = [];              // the row elements in use, reused as the list scrolls
    this.scroller.addEventListener("scroll", () => this.render());
    const search = document.getElementById("search");
    search.addEventListener("input", () => { this.query = search.value.trim().toLowerCase(); this.changed(); });
    search.addEventListener("keydown", event => {
      if (event.key === "Enter" && this.sorted.length) this.onSelect(this.sorted[0].key, true);
    });
  }

  // The states the view names, trouble first: the summary bar's buttons.
  setStates(states) {
    if (this.states.join() === states.join()) return;
    this.states = states;
    const bar = document.getElementById("summary");
    bar.textContent = "";
    const button = (name, label, icon) => {
      const b = document.createElement("button");
      b.type = "button";
      b.dataset.filter = name;
      if (icon) b.appendChild(icon);
      b.append(label + " ");
      const count = document.createElement("b");
      count.className = "count";
      b.appendChild(count);
      b.addEventListener("click", () => this.setFilter(this.filter === name ? null : name));
      bar.appendChild(b);
    };
    for (const state of states) button(state, styleOf(state).label, stateIcon(state, 14));
    for (const name in EXTRA_FILTERS) button(name, EXTRA_FILTERS[name].label, null);
  }

  setFilter(name) {
    this.filter = name;
    for (const b of document.querySelectorAll("#summary button")) b.classList.toggle("active", b.dataset.filter === name);
    this.changed();
  }

  // Whether vehicle `v` passes the filter and the search.
  shows(v) {
    const f = this.filter;
    if (f && (EXTRA_FILTERS[f] ? !EXTRA_FILTERS[f].test(v) : v.state.state !== f)) return false;
    if (!this.query) return true;
    return [displayName(v), v.key, v.state.label || "", v.state.serial || ""].some(
      text => text.toLowerCase().includes(this.query));
  }

  changed() { this.dirty = true; }

  counts(vehicles) {
    const counts = {};
    for (const name of this.states.concat(Object.keys(EXTRA_FILTERS))) counts[name] = 0;
    for (const v of vehicles) {
      counts[v.state.state] = (counts[v.state.state] || 0) + 1;
      for (const name in EXTRA_FILTERS) if (EXTRA_FILTERS[name].test(v)) counts[name]++;
    }
    return counts;
  }

  // Brings the summary and the order up to date (at most every
  // LIST_SORT_MS unless forced), then draws the visible rows.
  update(vehicles, now, force) {
    if (!this.dirty || (!force && now - this.sortedAt < LIST_SORT_MS)) return;
    this.dirty = false;
    this.sortedAt = now;
    const counts = this.counts(vehicles);
    for (const b of document.querySelectorAll("#summary button")) {
      setText(b.querySelector(".count"), String(counts[b.dataset.filter] || 0));
      b.classList.toggle("none", !counts[b.dataset.filter]);
    }
    const rank = {};
    this.states.forEach((name, i) => { rank[name] = i; });
    // Each vehicle's place worked out once, then compared as plain text: a
    // collator's compare costs a sort of thousands a frame's time.
    const keyed = vehicles.filter(v => this.shows(v)).map(v => [rank[v.state.state], sortName(v), v]);
    keyed.sort((a, b) => (a[0] - b[0]) || (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
    this.sorted = keyed.map(entry => entry[2]);
    this.spacer.style.height = this.sorted.length * ROW_HEIGHT + "px";
    setText(document.getElementById("shown-count"), this.sorted.length === vehicles.length ? vehicles.length + " vehicles"
            : this.sorted.length + " of " + vehicles.length + " vehicles");
    this.render();
  }

  render() {
    const first = Math.max(0, Math.floor(this.scroller.scrollTop / ROW_HEIGHT) - 2);
    const count = Math.min(this.sorted.length - first, Math.ceil(this.scroller.clientHeight / ROW_HEIGHT) + 4);
    while (this.rows.length < count) this.rows.push(this.newRow());
    for (let i = 0; i < this.rows.length; i++) {
      const row = this.rows[i];
      if (i >= count) { row.hidden = true; row.dataset.key = ""; continue; }
      row.hidden = false;
      row.style.top = (first + i) * ROW_HEIGHT + "px";
      this.fill(row, this.sorted[first + i]);
    }
  }

  newRow() {
    const row = document.createElement("div");
    row.className = "vehicle-row";
    row.innerHTML = '<span class="mark"></span><span class="label"></span> <span class="badge"></span>' +
                    ' <span class="battery"></span><span class="message"></span>';
    row.addEventListener("click", () => { if (row.dataset.key) this.onSelect(row.dataset.key, true); });
    this.scroller.appendChild(row);
    return row;
  }

  fill(row, v) {
    const s = v.state;
    if (row.dataset.key !== v.key) row.dataset.key = v.key;
    if (row.dataset.state !== s.state) {
      row.dataset.state = s.state;
      const mark = row.querySelector(".mark");
      mark.textContent = "";
      mark.appendChild(stateIcon(s.state, 12));
    }
    if (row.dataset.status !== s.status) row.dataset.status = s.status;
    row.classList.toggle("selected", v.key === selectedKey);
    setText(row.querySelector(".label"), displayName(v));
    setText(row.querySelector(".badge"), badgeText(s));
    setText(row.querySelector(".battery"), s.running ? s.running.battery + "%" : "");
    setText(row.querySelector(".message"), shownMessage(s));
  }

  // Scrolls the list so that vehicle `key` is in sight.
  reveal(key) {
    const index = this.sorted.findIndex(v => v.key === key);
    if (index < 0) return;
    const top = index * ROW_HEIGHT;
    if (top < this.scroller.scrollTop || top + ROW_HEIGHT > this.scroller.scrollTop + this.scroller.clientHeight) {
      this.scroller.scrollTop = top - this.scroller.clientHeight / 2;
    }
    this.render();
  }
}
