// Every screen at the small window and the sizes above it: no visible control lies outside the
// window or the box that clips it, no two controls overlap, nothing scrolls sideways, no text is cut
// or spills out of its card, and each screen's main content keeps room to be used. One test per
// screen holds the three sizes, so that `QUAV_E2E_ONLY='layout: Store'` runs one; the screenshots
// stay in test-artifacts/layout/.
/* global document, window, getComputedStyle, NodeFilter -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startMarket } from "./market-server.mjs";
import { must, openPage, writeAlphaTex } from "./tests.mjs";

const sizes = [
  [960, 600],
  [1280, 720],
  [1440, 900],
];
const day = 86_400_000;

// What the page shows against the rules, as lines naming the elements. Runs inside the page.
function layoutProblems({ mainSelector, minMainHeight, needsTransport }) {
  const problems = [];
  const transportBar = "[data-testid=player-box]";
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const describe = (el) => {
    if (!el || el === document.body) return "body";
    const tag = el.tagName.toLowerCase();
    const role = el.getAttribute("role");
    const label = el.getAttribute("aria-label") || el.getAttribute("title") || el.getAttribute("placeholder");
    const text = (el.textContent ?? "").replace(/\s+/g, " ").trim();
    const name = (label || text).slice(0, 40);
    const id = el.getAttribute("data-testid") ?? el.getAttribute("data-screen");
    return `${tag}${role ? `[role=${role}]` : ""}${id ? `[${id}]` : ""}${name ? ` "${name}"` : ""}`;
  };
  const round = (n) => Math.round(n);
  const box = (r) => `${round(r.left)},${round(r.top)} ${round(r.width)}x${round(r.height)}`;

  // A modal dialog is the only layer that counts while it is open.
  const modal = [...document.querySelectorAll("[role=dialog][aria-modal=true], [role=alertdialog], [role=dialog][data-open]")]
    .filter((d) => d.getClientRects().length > 0)
    .pop();
  const scope = modal ?? document.querySelector("[data-shell]") ?? document.body;

  // not drawn at all; `hidden` also leaves out what is hidden from the accessibility tree
  const undrawn = (el) => {
    if (el.getClientRects().length === 0) return true;
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.visibility === "hidden" || s.opacity === "0") return true;
    }
    return false;
  };
  const hidden = (el) => {
    if (el.getClientRects().length === 0) return true;
    if (el.closest("[inert], [aria-hidden=true]")) return true;
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.visibility === "hidden" || s.opacity === "0") return true;
      if (a === el && (s.clip !== "auto" || (s.clipPath !== "none" && s.clipPath !== ""))) return true;
    }
    const r = el.getBoundingClientRect();
    return r.width <= 1 && r.height <= 1;
  };

  const clips = (s, axis) => {
    const o = axis === "x" ? s.overflowX : s.overflowY;
    return o !== "visible";
  };
  const scrolls = (s, axis) => {
    const o = axis === "x" ? s.overflowX : s.overflowY;
    return o === "auto" || o === "scroll";
  };
  // The padding box an element clips its content to.
  const clipBox = (el) => {
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    const left = r.left + parseFloat(s.borderLeftWidth);
    const top = r.top + parseFloat(s.borderTopWidth);
    return { left, top, right: left + el.clientWidth, bottom: top + el.clientHeight };
  };

  // Where a box is cut: by the window, or by a clipping ancestor it can't be scrolled into view in.
  // Answers the cut's description, or null; `visible` is the part left to see.
  function cut(el, r, slack = 1) {
    const out = { x: false, y: false };
    let scroller = null;
    let visible = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.position === "fixed") break;
      for (const axis of ["x", "y"]) {
        if (out[axis] || !clips(s, axis)) continue;
        const c = clipBox(a);
        const [lo, hi] = axis === "x" ? ["left", "right"] : ["top", "bottom"];
        const beyond = Math.max(c[lo] - r[lo], r[hi] - c[hi]);
        visible = { ...visible, [lo]: Math.max(visible[lo], c[lo]), [hi]: Math.min(visible[hi], c[hi]) };
        if (beyond <= slack) continue;
        // merely scrolled out of view inside a box that scrolls to it
        if (scrolls(s, axis)) {
          out[axis] = "scrolled";
          scroller ??= a;
          continue;
        }
        return { what: `cut ${round(beyond)} px by ${describe(a)} (${box(a.getBoundingClientRect())})`, visible, scroller };
      }
    }
    for (const [axis, lo, hi, size] of [
      ["x", "left", "right", vw],
      ["y", "top", "bottom", vh],
    ]) {
      if (out[axis]) continue;
      const beyond = Math.max(-r[lo], r[hi] - size);
      if (beyond > slack) return { what: `${round(beyond)} px outside the window`, visible, scroller };
    }
    return { what: null, visible, scroller };
  }

  const controlSelector = [
    "button",
    "a[href]",
    "input:not([type=hidden])",
    "select",
    "textarea",
    ...[
      "button",
      "link",
      "tab",
      "switch",
      "spinbutton",
      "slider",
      "menuitem",
      "menuitemradio",
      "menuitemcheckbox",
      "checkbox",
      "radio",
      "option",
      "combobox",
      "searchbox",
      "textbox",
    ].map((role) => `[role=${role}]`),
  ].join(", ");
  // The nearest box with a fill or a frame of its own: a bar, a panel, a card.
  function paintedBox(from) {
    for (let a = from; a && a !== scope && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      const painted = !/^(transparent|rgba\(0, 0, 0, 0\))$/.test(s.backgroundColor);
      const framed = ["Top", "Right", "Bottom", "Left"].filter((side) => parseFloat(s[`border${side}Width`]) > 0).length >= 3;
      if (painted || framed) return a;
    }
    return null;
  }
  const controls = [...scope.querySelectorAll(controlSelector)].filter((el) => !hidden(el));
  const shown = [];
  for (const el of controls) {
    const r = el.getBoundingClientRect();
    const { what, visible, scroller } = cut(el, r);
    if (what) problems.push(`control ${describe(el)} (${box(r)}) is ${what}`);
    if (visible.right - visible.left > 2 && visible.bottom - visible.top > 2) shown.push({ el, r: visible });
    // a control reaching out of the bar or panel painted under it
    const holder = paintedBox(el.parentElement);
    // (one merely scrolled out of a box inside the holder is not reaching out)
    if (!what && holder && !(scroller && holder.contains(scroller))) {
      const c = holder.getBoundingClientRect();
      const beyond = Math.max(c.left - r.left, r.right - c.right, c.top - r.top, r.bottom - c.bottom);
      if (beyond > 1)
        problems.push(`control ${describe(el)} (${box(r)}) reaches ${round(beyond)} px out of ${describe(holder)} (${box(c)})`);
    }
    // an icon squeezed to a dot
    for (const icon of el.querySelectorAll("svg")) {
      const i = icon.getBoundingClientRect();
      if (!undrawn(icon) && (i.width < 6 || i.height < 6))
        problems.push(`control ${describe(el)} shows its icon at ${round(i.width)}x${round(i.height)} px`);
    }
  }

  // A transport is seen whole without scrolling: its bar never sits inside a scroll, out of view.
  const bars = [...scope.querySelectorAll(transportBar)].filter((bar) => !hidden(bar));
  if (needsTransport && bars.length === 0) problems.push("no transport bar is shown");
  for (const el of controls) {
    if (!el.closest(transportBar)) continue;
    const r = el.getBoundingClientRect();
    const { what, visible, scroller } = cut(el, r);
    const unseen = Math.max(visible.left - r.left, r.right - visible.right, visible.top - r.top, r.bottom - visible.bottom);
    if (!what && unseen > 1)
      problems.push(
        `transport control ${describe(el)} (${box(r)}) is seen only by scrolling ${describe(scroller)}: ${round(unseen)} px out of view`,
      );
  }

  // Controls overlapping one another (a control inside another is not an overlap).
  for (let i = 0; i < shown.length; i++)
    for (let j = i + 1; j < shown.length; j++) {
      const a = shown[i];
      const b = shown[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 2 && h > 2) problems.push(`controls ${describe(a.el)} and ${describe(b.el)} overlap by ${round(w)}x${round(h)} px`);
    }

  // Sideways scrolling, and boxes that can't scroll but were scrolled (scrollIntoView does that).
  const all = [document.documentElement, ...scope.querySelectorAll("*")];
  if (document.documentElement.scrollWidth > vw + 1) problems.push(`the page is ${document.documentElement.scrollWidth} px wide`);
  const pageScroller = document.scrollingElement;
  if (pageScroller && (pageScroller.scrollTop > 0 || pageScroller.scrollLeft > 0))
    problems.push(`the page is scrolled by ${pageScroller.scrollLeft},${pageScroller.scrollTop} px`);
  for (const el of all) {
    if (el.getClientRects().length === 0) continue;
    const s = getComputedStyle(el);
    if (el.scrollWidth > el.clientWidth + 1 && scrolls(s, "x") && !el.closest("[data-scroll-x]"))
      problems.push(`${describe(el)} scrolls sideways (${el.scrollWidth} px in ${el.clientWidth})`);
    if (!scrolls(s, "y") && clips(s, "y") && el.scrollTop > 0)
      problems.push(`${describe(el)} can't scroll but is scrolled ${el.scrollTop} px down`);
    if (!scrolls(s, "x") && clips(s, "x") && el.scrollLeft > 0)
      problems.push(`${describe(el)} can't scroll but is scrolled ${el.scrollLeft} px sideways`);
  }

  // Text: cut by a box it can't scroll in, spilling out of its card, or squeezed to a sliver.
  const cards = (el) => {
    for (let a = el; a && a !== scope && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      const painted = !/^(transparent|rgba\(0, 0, 0, 0\))$/.test(s.backgroundColor);
      const framed = ["Top", "Right", "Bottom", "Left"].filter((side) => parseFloat(s[`border${side}Width`]) > 0).length >= 3;
      if ((painted || framed) && parseFloat(s.borderRadius) > 0) return a;
    }
    return null;
  };
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  const told = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const el = node.parentElement;
    if (!el || told.has(el) || hidden(el) || el.closest("script, style, [data-key-hint-measure]")) continue;
    range.selectNodeContents(node);
    const r = range.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    let ellipsis = null;
    for (let a = el; a && a !== scope; a = a.parentElement)
      if (getComputedStyle(a).textOverflow === "ellipsis") {
        ellipsis = a;
        break;
      }
    const text = node.textContent.trim().slice(0, 30);
    if (ellipsis) {
      // an ellipsis shortens a name; a short value or a sliver of a box is cut all the same
      if (ellipsis.scrollWidth > ellipsis.clientWidth + 1 && (ellipsis.clientWidth < 40 || text.length <= 8)) {
        told.add(el);
        problems.push(`text "${text}" is cut to ${ellipsis.clientWidth} px (needs ${ellipsis.scrollWidth})`);
      }
      continue;
    }
    // a row that drops whole items that do not fit (the key hints) hides them, and cuts none
    const drops = el.closest("[data-drops-overflow]");
    if (drops) {
      const c = clipBox(drops);
      if (r.top >= c.bottom - 1 || r.bottom <= c.top + 1 || r.left >= c.right - 1 || r.right <= c.left + 1) continue;
    }
    // a glyph's box in a drawing is its font's line, a little taller than the ink
    const { what, scroller } = cut(el, r, el.closest("svg") ? 3 : 1);
    if (what) {
      told.add(el);
      problems.push(`text "${text}" (${box(r)}) is ${what}`);
      continue;
    }
    const card = cards(el);
    if (card && !(scroller && card.contains(scroller))) {
      const c = card.getBoundingClientRect();
      const beyond = Math.max(c.left - r.left, r.right - c.right, c.top - r.top, r.bottom - c.bottom);
      if (beyond > 1) {
        told.add(el);
        problems.push(`text "${text}" (${box(r)}) spills ${round(beyond)} px out of ${describe(card)} (${box(c)})`);
      }
    }
  }

  // A row that drops what does not fit still shows most of it.
  for (const row of scope.querySelectorAll("[data-drops-overflow]")) {
    if (hidden(row)) continue;
    const c = clipBox(row);
    const items = [...row.children];
    const kept = items.filter((item) => item.getBoundingClientRect().top < c.bottom - 1).length;
    if (kept * 2 < items.length) problems.push(`${describe(row)} shows ${kept} of its ${items.length} items`);
  }

  // A screen opens at its top: its title is not scrolled away.
  for (const title of scope.querySelectorAll("h1")) {
    if (hidden(title)) continue;
    const r = title.getBoundingClientRect();
    for (let a = title.parentElement; a && a !== document.body; a = a.parentElement) {
      const c = clipBox(a);
      if (a.scrollTop > 0 && r.top < c.top - 1) {
        problems.push(`${describe(a)} opens scrolled ${a.scrollTop} px down, its title "${title.textContent.trim()}" cut`);
        break;
      }
    }
  }

  // The screen's main content keeps room to be used.
  if (mainSelector) {
    const main = document.querySelector(mainSelector);
    if (!main || main.getClientRects().length === 0) problems.push(`the main content ${mainSelector} is not shown`);
    else {
      const r = main.getBoundingClientRect();
      const { visible } = cut(main, r);
      const height = Math.min(visible.bottom, vh) - Math.max(visible.top, 0);
      if (height < minMainHeight) problems.push(`the main content ${describe(main)} is ${round(height)} px high`);
    }
  }
  return problems;
}

// A band of three, two guitars and a bass, under a long title.
export const longTitle = "Variations on a Theme for Two Guitars and Bass";
const band = `\\title "${longTitle}" \\artist "Generated" \\tempo 120 .
\\track "Rhythm" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
${Array.from({ length: 12 }, () => "0.6.4 3.6.4 5.5.4 3.5.4").join(" | ")} | 0.6.1 |
\\track "Lead" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
${Array.from({ length: 12 }, () => "5.1.4 7.1.4 8.1.4 7.1.4").join(" | ")} | 5.1.1 |
\\track "Bass" \\instrument 33 \\staff {tabs} \\tuning (G2 D2 A1 E1) .
${Array.from({ length: 12 }, () => "0.4.2 3.4.2").join(" | ")} | 0.4.1 |`;

export async function importBand(page, home) {
  const path = writeAlphaTex(band, join(home, "band.gp"));
  return must(page, "library_import_tab", { path, title: longTitle, artist: "Generated", folderId: null });
}

// A week of practice on a few exercises, a tab and the metronome, with names long enough to need room.
export async function seedWeek(page, home) {
  const names = ["Alternate picking across all six strings", "Legato run", "Sweep arpeggio in A minor", "Spider walk"];
  const ids = [];
  for (const name of names) {
    const fields = { name, instructions: "", targetBpm: 120, content: { type: "custom" } };
    ids.push((await must(page, "library_create_exercise", { fields, source: null })).id);
  }
  const tab = await importBand(page, home);
  const now = Date.now();
  for (let back = 6; back >= 0; back--) {
    const at = now - back * day - 3_600_000;
    await must(page, "library_log_practice", {
      played: { kind: "exercise", id: ids[back % 4] },
      startedAt: at,
      seconds: 1500 + back * 420,
    });
    await must(page, "library_log_practice", { played: { kind: "tab", id: tab.id }, startedAt: at + 2_000_000, seconds: 600 });
    await must(page, "library_log_practice", {
      played: { kind: "metronome", name: "Metronome" },
      startedAt: at + 3_000_000,
      seconds: 120,
    });
  }
  for (const [index, bpm] of [96, 100, 104, 112].entries()) {
    await must(page, "library_add_progress_entry", { id: ids[0], bpm, rating: "good", seconds: 60 + index });
    await must(page, "library_add_progress_entry", { id: ids[2], bpm: bpm - 20, rating: "good", seconds: 60 + index });
  }
  return { ids, tab };
}

// A routine of two free-metronome exercises with no count-in; answers the routine's id.
export async function seedRoutine({ page }) {
  const practice = { countIn: false, ramp: { on: false, start: 80, target: 100, increase: 4, every: 4 } };
  const steps = [];
  for (const name of ["Spider Walk", "Finger Rolls"]) {
    const fields = { name, instructions: "", targetBpm: 100, content: { type: "custom" }, practice };
    steps.push({ exerciseId: (await must(page, "library_create_exercise", { fields, source: null })).id, minutes: 5 });
  }
  return (await must(page, "library_create_routine", { name: "Warm-up", steps })).id;
}

const settle = (page, ms = 600) => page.waitForTimeout(ms);

// Starts the host on a fresh home (its audio on the null device, the market when given) and opens Today.
export async function openApp(t, market) {
  const home = t.newHome({ answered: true });
  const env = { QUAV_AUDIO_BACKEND: "null", ...(market ? { QUAV_TEST_MARKET: market.origin, QUAV_TEST_CA: market.ca } : {}) };
  const host = await t.start(home, [], env);
  const { page, problems } = await openPage(await t.browser(), host.address);
  await page.locator('[data-screen="today"]').waitFor();
  return { home, host, page, problems };
}

const go = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);

// One screen's test. Once: the app started on a fresh home, and `seed` gives it what the screen
// shows. At each size: the page loaded afresh at that size, `visit` opens the screen (answering
// more checks: the main content's selector, `extra` checks), then its screenshot and its problems.
// The test fails naming the screen, the size and the elements.
const screenTest = (screen, visit, options = {}) => [
  `layout: ${screen} at 960x600, 1280x720 and 1440x900`,
  async (t) => {
    if (options.realHost && !t.realHost) t.skip("needs quavelin --serve");
    const market = options.market ? await startMarket() : null;
    const dir = join(t.artifacts, "layout");
    mkdirSync(dir, { recursive: true });
    const file = screen
      .replace(/[^A-Za-z0-9]+/g, "-")
      .replace(/^-|-$/g, "")
      .toLowerCase();
    try {
      const app = await openApp(t, market);
      const seeded = options.seed ? await options.seed(app) : null;
      const found = [];
      for (const [width, height] of sizes) {
        await app.page.setViewportSize({ width, height });
        await app.page.goto(app.host.address);
        await app.page.locator('[data-screen="today"]').waitFor();
        const { main = options.main, extra } = (await visit(app, seeded)) ?? {};
        await settle(app.page);
        await app.page.screenshot({ path: join(dir, `${file}-${width}x${height}.png`) });
        const problems = await app.page.evaluate(layoutProblems, {
          mainSelector: main ?? null,
          minMainHeight: 200,
          needsTransport: options.transport === true,
        });
        if (extra) problems.push(...(await extra()));
        // the first few name the fault; a long list of the same says little more
        for (const problem of problems.slice(0, 30)) found.push(`${screen} at ${width}x${height}: ${problem}`);
        if (problems.length > 30) found.push(`${screen} at ${width}x${height}: and ${problems.length - 30} more`);
      }
      assert.deepEqual(found, [], `\n${found.join("\n")}\n`);
      assert.deepEqual(app.problems, []);
    } finally {
      await market?.close();
    }
  },
];

// Problems when the element is missing or lies, along the axis ("x" or "y"), outside any box
// around it that clips its content.
const seenWithinScrollers = (page, selector, axis, missing, outside) =>
  page.evaluate(
    ({ selector, axis, missing, outside }) => {
      const element = document.querySelector(selector);
      if (!element) return [missing];
      const r = element.getBoundingClientRect();
      const [from, to, overflow] = axis === "x" ? ["left", "right", "overflowX"] : ["top", "bottom", "overflowY"];
      for (let a = element.parentElement; a; a = a.parentElement) {
        if (getComputedStyle(a)[overflow] === "visible") continue;
        const c = a.getBoundingClientRect();
        if (r[from] < c[from] - 1 || r[to] > c[to] + 1) return [outside];
      }
      return [];
    },
    { selector, axis, missing, outside },
  );

// The timeline's lane, where chords are dropped and shown, is seen whole without scrolling.
const laneSeenWhole = (page) =>
  seenWithinScrollers(
    page,
    '[data-testid="timeline-lane"]',
    "y",
    "no timeline lane",
    "the timeline's lane is cut off by its scroller",
  );

const chordsView = (name) =>
  screenTest(
    `Chords (${name} view)`,
    async ({ page }) => {
      await go(page, "#/chords");
      const views = page.getByRole("group", { name: "View" });
      await views.waitFor();
      await views.getByRole("button", { name, exact: true }).click();
    },
    // in the Chords view, the chord grid: the scroller beside the chord groups; its timeline and the
    // Progressions view's list play through a transport
    {
      main: name === "Chords" ? 'section[aria-label="Chords"] [data-chord-area]' : "[data-screen=chords]",
      transport: name !== "Identify",
    },
  );

const seedTab = ({ page, home }) => importBand(page, home);
const openTab = async ({ page }, tab) => {
  await go(page, `#/tabs/${tab.id}`);
  await page.getByRole("region", { name: "Score" }).waitFor();
  await page.getByText("Preparing tab…").waitFor({ state: "detached" });
};

export const layoutTests = [
  screenTest(
    "Today",
    async ({ page }) => {
      await page.locator('[data-screen="today"]').waitFor();
    },
    { main: "[data-screen=today]", realHost: true, seed: ({ page, home }) => seedWeek(page, home) },
  ),
  screenTest(
    "Tuner",
    async ({ page }) => {
      await go(page, "#/tuner");
      await page.locator('[data-screen="tuner"]').waitFor();
    },
    { main: "[data-tuner-meter]" },
  ),
  screenTest(
    "Metronome",
    async ({ page }) => {
      await go(page, "#/metronome");
      await page.locator('[data-screen="metronome"]').waitFor();
    },
    { main: "[data-screen=metronome]", transport: true },
  ),
  screenTest("Tabs", openTab, { main: '[role=region][aria-label="Score"]', realHost: true, seed: seedTab, transport: true }),
  screenTest(
    "Tabs (Tracks column open)",
    async (app, tab) => {
      await openTab(app, tab);
      // the column opened by hand wherever the window folded it
      const expand = app.page.getByRole("button", { name: "Expand Tracks" });
      if (await expand.isVisible()) await expand.click();
      await app.page.getByRole("button", { name: "Collapse Tracks" }).waitFor();
    },
    { main: '[role=region][aria-label="Score"]', realHost: true, seed: seedTab, transport: true },
  ),
  screenTest(
    "Exercises (a tab exercise open)",
    async ({ page }, id) => {
      await go(page, `#/exercises/${id}`);
      await page.getByRole("heading", { name: "Band Bars" }).first().waitFor();
      await page.getByText("Preparing exercise…").waitFor({ state: "detached" });
    },
    {
      main: "[data-screen=exercises]",
      realHost: true,
      transport: true,
      seed: async (app) => {
        const tab = await seedTab(app);
        const fields = { name: "Band Bars", instructions: "", targetBpm: 120, content: { type: "tab", track: 0, bars: null } };
        return (await must(app.page, "library_create_exercise", { fields, source: { tab: tab.id } })).id;
      },
    },
  ),
  screenTest(
    "Routines (a run going)",
    async ({ page }, id) => {
      await go(page, `#/routines/${id}`);
      await page.getByText("Exercise 1/2").waitFor();
    },
    {
      main: "[data-screen=routines]",
      realHost: true,
      transport: true,
      seed: seedRoutine,
    },
  ),
  chordsView("Chords"),
  chordsView("Identify"),
  chordsView("Progressions"),
  screenTest(
    "Scales",
    async ({ page }) => {
      await go(page, "#/scales");
      await page.locator('[data-screen="scales"]').waitFor();
      return { extra: () => laneSeenWhole(page) };
    },
    { main: "[data-screen=scales]", transport: true },
  ),
  screenTest(
    "My Progress (a week of practice)",
    async ({ page }) => {
      await go(page, "#/progress");
      await page.locator('[data-screen="progress"]').waitFor();
      await page.getByRole("radio", { name: "Week" }).click();
      await page.getByRole("region", { name: "WHERE THE TIME WENT" }).waitFor();
    },
    { main: "[data-screen=progress]", realHost: true, seed: ({ page, home }) => seedWeek(page, home) },
  ),
  screenTest(
    "My Progress (the year)",
    async ({ page }) => {
      await go(page, "#/progress");
      await page.locator('[data-screen="progress"]').waitFor();
      await page.getByRole("radio", { name: "Year" }).click();
      await page.getByRole("grid", { name: "Practice calendar" }).waitFor();
      return {
        // the year's calendar opens on today's week
        extra: () =>
          seenWithinScrollers(
            page,
            "[data-calendar-today]",
            "x",
            "no calendar cell for today ([data-calendar-today])",
            "today's calendar cell lies outside the calendar's view",
          ),
      };
    },
    { main: "[data-screen=progress]", realHost: true, seed: ({ page, home }) => seedWeek(page, home) },
  ),
  screenTest(
    "Marketplace",
    async ({ page }) => {
      await go(page, "#/store");
      await page.getByRole("region", { name: "Featured" }).waitFor();
      await page.locator('[data-cover="image"]').first().waitFor();
    },
    { main: "[data-screen=store]", market: true, realHost: true },
  ),
  screenTest(
    "Marketplace (all items, sorted)",
    async ({ page }) => {
      await go(page, "#/store");
      await page.getByRole("region", { name: "Featured" }).waitFor();
      // the filters are in the column, opened for them where the window folded it and folded after
      const expand = page.getByRole("button", { name: "Expand Marketplace" });
      const folded = await expand.isVisible();
      if (folded) await expand.click();
      const column = page.getByRole("complementary", { name: "Marketplace" });
      await column.getByRole("button", { name: "Rock", exact: true }).click();
      await page.getByRole("heading", { name: "All Items" }).waitFor();
      if (folded && page.viewportSize().width < 1200) await page.getByRole("button", { name: "Collapse Marketplace" }).click();
    },
    { main: "[data-screen=store]", market: true, realHost: true },
  ),
  screenTest(
    "Marketplace (a pack page)",
    async ({ page }) => {
      await go(page, "#/store");
      await page.getByRole("region", { name: "Featured" }).waitFor();
      await page
        .getByRole("region", { name: "New this month" })
        .getByRole("button", { name: "Blues Basics", exact: true })
        .click();
      await page.getByRole("heading", { name: "Blues Basics", level: 1 }).waitFor();
      await page
        .getByRole("complementary", { name: "Price and facts" })
        .getByRole("button", { name: "Add to Library" })
        .waitFor();
    },
    { main: "[data-screen=store]", market: true, realHost: true },
  ),
  screenTest("Settings", async ({ page }) => {
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("dialog", { name: "Settings" }).waitFor();
  }),
  screenTest(
    "Licences",
    async ({ page }) => {
      await go(page, "#/licences");
      await page.locator('[data-screen="licences"]').waitFor();
    },
    { main: "[data-screen=licences]" },
  ),
];
