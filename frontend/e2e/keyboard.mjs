// The keyboard alone, at the small window: each screen chosen in the sidebar with Tab and Enter
// takes the focus, and every button reached by Tab from the screen's start does its own action on
// Enter and on Space (a click reaches that button, and the transport starts or stops only for its
// own buttons); a menu or dialog it opened closes on Escape with the focus back on the button, and a
// toggle is pressed again to undo it. The focus never falls to the page's body. Then a routine and a
// metronome ramp, set up and played by keys only. Screenshots of each fault stay in
// test-artifacts/keyboard/.
/* global document, window, HTMLInputElement -- read inside the page */
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { importBand, longTitle, openApp, seedRoutine, seedWeek } from "./layout.mjs";
import { startMarket } from "./market-server.mjs";
import { longestLatency } from "./pages.mjs";
import { must, openPage } from "./tests.mjs";

// Buttons the walk leaves alone, by accessible name: their action leaves the screen, deletes or
// discards, or hands the page to the system (files, the browser).
const denied = [
  /^(Delete|Remove|Discard|Reset|Sign out|Sign in|Clear)\b/i,
  /^Licen[cs]es$/,
  /^Show$/, // Settings: the licences page
  /^Import\b/, // the system's file chooser
  /^(Report a Problem|Request a Feature)$/,
  /^Open in /, // another screen
  /^(Start routine|Continue|Practice)\b/, // Today's hero: to its tab, exercise or routine
];

// Inside the page: the focused element as the walk sees it, marked with a number that stays.
function focused(scopeSelector) {
  const el = document.activeElement;
  const scope = document.querySelector(scopeSelector);
  if (!el || el === document.body || el === document.documentElement) return { where: "body" };
  const text = (node) => (node?.textContent ?? "").replace(/\s+/g, " ").trim();
  const labelled = (el.getAttribute("aria-labelledby") ?? "")
    .split(/\s+/)
    .filter(Boolean)
    .map((id) => text(document.getElementById(id)))
    .join(" ");
  const name = (el.getAttribute("aria-label") || labelled || text(el) || el.getAttribute("title") || "").slice(0, 60);
  if (!el.hasAttribute("data-kb")) el.setAttribute("data-kb", String((window.__kbCount = (window.__kbCount ?? 0) + 1)));
  const tag = el.tagName.toLowerCase();
  const role = el.getAttribute("role") ?? (tag === "button" ? "button" : tag === "a" && el.hasAttribute("href") ? "link" : tag);
  const pressable =
    ["button", "switch", "tab"].includes(role) ||
    (role === "combobox" && !(el instanceof HTMLInputElement)) ||
    el.hasAttribute("aria-haspopup");
  return {
    where: scope?.contains(el) ? "screen" : el.closest("main") ? "main" : "outside",
    id: el.getAttribute("data-kb"),
    name,
    role,
    pressable,
    state: ["aria-pressed", "aria-checked", "aria-expanded", "aria-selected", "aria-current"]
      .map((a) => el.getAttribute(a))
      .join(","),
    route: window.location.hash,
    current: el.getAttribute("aria-current") === "true" || el.getAttribute("aria-selected") === "true",
  };
}

// Inside the page: starts recording the clicks and whether the transport runs.
function watchPress(id) {
  // the focused element, kept: a press may take it out of the page (a dialog's Close); one drawn
  // again since the walk marked it takes over the mark
  const el = document.activeElement;
  if (el && el !== document.body && !el.hasAttribute("data-kb")) {
    document.querySelector(`[data-kb="${id}"]`)?.removeAttribute("data-kb");
    el.setAttribute("data-kb", id);
  }
  const record = { clicks: [], el };
  window.__kbPress = record;
  const onClick = (event) => record.clicks.push(event.target);
  window.addEventListener("click", onClick, true);
  record.stop = () => window.removeEventListener("click", onClick, true);
}

// Inside the page: the transport is running when a Pause, or a Stop that replaced Play, is shown.
function playing() {
  return [...document.querySelectorAll("main button")].some((b) => {
    const words = (b.textContent ?? "").trim();
    return words === "Pause" || words === "Stop" || /^Stop /.test(b.getAttribute("aria-label") ?? "");
  });
}

// Inside the page: what the press did to the marked element.
function pressResult(scope) {
  const record = window.__kbPress;
  record.stop();
  const walked = document.querySelector(scope);
  const el = record.el;
  const active = document.activeElement;
  const overlay = [...document.querySelectorAll("[role=dialog], [role=alertdialog], [role=menu], [role=listbox]")].find(
    (o) => o.closest("[hidden], [data-closed]") === null && o.getClientRects().length > 0 && !o.contains(walked),
  );
  return {
    clicked: el !== null && record.clicks.some((target) => el === target || el.contains(target)),
    clicks: el === null ? 0 : record.clicks.filter((target) => el === target || el.contains(target)).length,
    connected: el !== null && el.isConnected,
    state: el
      ? ["aria-pressed", "aria-checked", "aria-expanded", "aria-selected", "aria-current"]
          .map((a) => el.getAttribute(a))
          .join(",")
      : "",
    focusOnBody: !active || active === document.body || active === document.documentElement,
    focusOnIt: el !== null && active === el,
    overlay: overlay ? `${overlay.getAttribute("role")} "${overlay.getAttribute("aria-label") ?? ""}"` : null,
    route: window.location.hash,
  };
}

const settle = (page, ms = 250) => page.waitForTimeout(ms);
// a hang guard for a tab or an exercise opened (its reader loads first) on a busy machine
const opening = { timeout: 120_000 };
const topOf = (route) => route.replace(/^#\/?/, "").split("/")[0] || "today";
const playName = /\b(Play|Pause|Stop|Listen|Hear|Preview|Strum)\b/i;

function artifactDir(t) {
  const dir = join(t.artifacts, "keyboard");
  mkdirSync(dir, { recursive: true });
  return dir;
}
const fileName = (text) =>
  text
    .replace(/[^A-Za-z0-9]+/g, "-")
    .replace(/^-|-$/g, "")
    .toLowerCase()
    .slice(0, 60);

// Tab from wherever the focus is to the sidebar's link or button with this name, then Enter.
export async function chooseInSidebar(page, name) {
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press("Tab");
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el?.closest("aside")) return null;
      return (el.getAttribute("aria-label") || el.textContent || "").replace(/\s+/g, " ").trim();
    });
    if (at === name || at?.startsWith(`${name} `)) {
      await page.keyboard.press("Enter");
      return;
    }
  }
  throw new Error(`Tab never reached "${name}" in the sidebar`);
}

// The focus is in the screen, on its heading or the screen itself, once the screen is shown.
async function focusInScreen(page, selector) {
  await page.locator(selector).first().waitFor();
  for (let i = 0; i < 20; i++) {
    const where = await page.evaluate((s) => {
      const el = document.activeElement;
      return {
        // its heading, else the screen's main
        inside:
          document.querySelector(s)?.contains(el) ||
          el?.tagName === "MAIN" ||
          (el?.tagName === "H1" && el.closest("main") !== null),
        tag: el?.tagName,
      };
    }, selector);
    if (where.inside) return null;
    await settle(page, 100);
  }
  return await page.evaluate(() => {
    const el = document.activeElement;
    return `the focus is on ${el === document.body ? "the body" : `${el?.tagName.toLowerCase()} "${(el?.getAttribute("aria-label") || el?.textContent || "").trim().slice(0, 40)}"`}`;
  });
}

// One press of `key` on the focused button `at`, undone; answers the faults seen.
async function pressAndUndo(page, at, key, scope, leaves) {
  const faults = [];
  const wasPlaying = await page.evaluate(playing);
  await page.evaluate(watchPress, at.id);
  await page.keyboard.press(key);
  await settle(page);
  const after = await page.evaluate(pressResult, scope);
  const label = `"${at.name}" (${at.role}), ${key}`;
  // a click on it, or, for an element that takes the keys itself, its state changed (one already
  // the current or chosen item has nothing to show)
  if (!after.clicked && after.state === at.state && !at.current)
    faults.push(`${label}: the button's own action did not happen (no click reached it, nor did its state change)`);
  else if (after.clicks > 1) faults.push(`${label}: the button was clicked ${after.clicks} times`);
  const nowPlaying = await page.evaluate(playing);
  if (nowPlaying !== wasPlaying && !playName.test(at.name))
    faults.push(`${label}: the transport ${nowPlaying ? "started" : "stopped"} as well`);
  // a screen that replaces the one walked takes the focus once its part is in: given a second
  const onBody = () => page.evaluate(() => !document.activeElement || document.activeElement === document.body);
  for (let i = 0; i < 10 && after.focusOnBody && (await onBody()); i++) await settle(page, 100);
  if (after.focusOnBody && (await onBody())) faults.push(`${label}: the focus fell to the body`);
  if (topOf(after.route) !== topOf(at.route)) {
    if (!leaves) faults.push(`${label}: left the screen for ${after.route} (deny-list it if it is meant to)`);
    return { faults, left: true };
  }
  if (after.overlay) {
    // a field in it lets go of the focus on the first Escape, and the next closes it
    let closed = after;
    for (let i = 0; i < 3 && closed.overlay; i++) {
      await page.keyboard.press("Escape");
      await settle(page);
      closed = await page.evaluate(pressResult, scope);
    }
    if (closed.overlay) faults.push(`${label}: Escape left the ${closed.overlay} open`);
    // a closed dialog gives the focus back once it has left the page, after its closing motion
    const closing = () =>
      page.evaluate(
        () =>
          document.activeElement?.closest("[role=dialog], [role=alertdialog]")?.closest("[data-closed], [data-ending-style]") !=
          null,
      );
    for (let i = 0; i < 50 && !closed.overlay && (await closing()); i++) await settle(page, 100);
    const back = await page.evaluate(() => {
      const el = window.__kbPress.el;
      const active = document.activeElement;
      const name = (active?.getAttribute("aria-label") || active?.textContent || "").replace(/\s+/g, " ").trim().slice(0, 40);
      return {
        on: el !== null && active === el,
        body: !active || active === document.body,
        what: `${active?.tagName.toLowerCase()} "${name}"`,
      };
    });
    if (!back.on)
      faults.push(
        `${label}: after Escape closed the ${after.overlay} the focus went to ${back.body ? "the body" : back.what}, not back to the button`,
      );
  } else if (after.state !== at.state && after.connected) {
    // a toggle: pressed again, it is back as it was
    await page.keyboard.press(key);
    await settle(page);
  }
  if (nowPlaying !== wasPlaying) {
    // the transport as it was, by its own key on the same button
    const still = await page.evaluate((id) => document.activeElement?.getAttribute("data-kb") === id, at.id);
    if (still) {
      await page.keyboard.press(key);
      await settle(page);
    }
  }
  if (after.route !== at.route && topOf(after.route) === topOf(at.route)) {
    // opened something within the screen (an item's page): back to where the walk was
    await page.goBack();
    await settle(page, 500);
  }
  return { faults, left: false };
}

// Walks the screen by Tab from its start to where the focus leaves it, pressing each button with
// Enter and then Space. Fails naming each fault, with screenshots.
async function walkScreen(t, page, screen, { scope = "main", deny = [], maxTabs = 220, leaves = false, selector } = {}) {
  const dir = artifactDir(t);
  const faults = [];
  const seen = new Set();
  const pressedNames = new Map();
  let tested = 0;
  let shots = 0;
  const shoot = async (what) => {
    if (shots >= 12) return;
    shots += 1;
    await page.screenshot({ path: join(dir, `${fileName(screen)}-${shots}-${fileName(what)}.png`) });
  };
  for (let tabs = 0; tabs < maxTabs; tabs++) {
    await page.keyboard.press("Tab");
    const at = await page.evaluate(focused, scope);
    // past the page's last control: the screen ends the page
    if (at.where === "body") break;
    if (at.where !== "screen") break;
    if (seen.has(at.id)) {
      // a dialog keeps Tab within itself: once round, the walk is done
      if (scope !== "main") break;
      continue;
    }
    seen.add(at.id);
    if (!at.pressable || denied.some((r) => r.test(at.name)) || deny.some((r) => r.test(at.name))) continue;
    // the same control drawn again under a new element is pressed a few times at most
    const times = pressedNames.get(at.name) ?? 0;
    if (times >= 2) continue;
    pressedNames.set(at.name, times + 1);
    tested += 1;
    for (const key of ["Enter", "Space"]) {
      // a button still busy with its last press (adding a pack) is left to finish first: its result
      // may replace it while the next key is down
      const busy = () =>
        page.evaluate((id) => document.querySelector(`[data-kb="${id}"]`)?.getAttribute("aria-disabled") === "true", at.id);
      for (let i = 0; i < 300 && (await busy()); i++) await settle(page, 100);
      const current = await page.evaluate(focused, scope);
      if (current.id !== at.id) {
        // the button went away (replaced by its result): nothing more to press on it
        if (!(await page.evaluate((id) => document.querySelector(`[data-kb="${id}"]`)?.isConnected ?? false, at.id))) break;
        // back to it, so that the walk goes on from it
        await page.evaluate((id) => document.querySelector(`[data-kb="${id}"]`).focus(), at.id);
      }
      const { faults: found, left } = await pressAndUndo(
        page,
        { ...at, state: (await page.evaluate(focused, scope)).state },
        key,
        scope,
        leaves,
      );
      for (const fault of found) {
        faults.push(fault);
        await shoot(fault);
      }
      if (left && !leaves) return finish();
      if (left) {
        // a screen whose buttons lead to others (Today): back to it, on the button pressed
        await page.goBack();
        await page.locator(selector).first().waitFor();
        await settle(page, 500);
        const found = await page.evaluate((name) => {
          const again = [...document.querySelectorAll("main button, main [role=button]")].find((el) =>
            (el.getAttribute("aria-label") || el.textContent || "").replace(/\s+/g, " ").trim().startsWith(name),
          );
          again?.focus();
          return again !== undefined;
        }, at.name);
        if (!found) return finish();
        at.id = (await page.evaluate(focused, scope)).id;
      }
    }
    const back = await page.evaluate((id) => document.querySelector(`[data-kb="${id}"]`), at.id);
    if (back) await page.evaluate((id) => document.querySelector(`[data-kb="${id}"]`)?.focus(), at.id);
  }
  return finish();
  function finish() {
    console.log(`  ${screen}: ${seen.size} focus stops, ${tested} buttons pressed with Enter and Space`);
    assert.ok(tested > 0, `${screen}: Tab reached no button in the screen`);
    assert.deepEqual(faults, [], `\n${screen}:\n${faults.join("\n")}\n`);
  }
}

// One screen's test: the app on a fresh home at 960x600, `seed` gives it what the screen shows,
// `prepare` puts it in the state under test; then the screen is chosen by keys and walked.
const screenTest = (screen, { sidebar, selector, seed, prepare, choose, then, market: withMarket, realHost, ...walk }) => [
  `keyboard: ${screen}: chosen by keys, each button does its own action on Enter and Space`,
  async (t) => {
    if (realHost && !t.realHost) t.skip("needs quavelin --serve");
    const market = withMarket ? await startMarket() : null;
    try {
      const app = await openApp(t, market);
      const seeded = seed ? await seed(app) : null;
      await app.page.setViewportSize({ width: 960, height: 600 });
      await app.page.goto(app.host.address);
      await app.page.locator('[data-screen="today"]').waitFor();
      if (prepare) await prepare(app, seeded);
      if (choose) await choose(app.page);
      else await chooseInSidebar(app.page, sidebar);
      const lost = await focusInScreen(app.page, selector);
      if (lost) {
        await app.page.screenshot({ path: join(artifactDir(t), `${fileName(screen)}-focus.png`) });
        assert.fail(`${screen}: chosen in the sidebar, the screen did not take the focus: ${lost}`);
      }
      // the item under test opened by keys from the screen's list
      if (then) await then(app.page);
      await settle(app.page, 500);
      await walkScreen(t, app.page, screen, { selector, ...walk });
      assert.deepEqual(app.problems, []);
    } finally {
      await market?.close();
    }
  },
];

const go = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);

// Tab (Shift+Tab when `back`) until the focus is on the control whose accessible name matches.
async function tabTo(page, name, { back = false, most = 80 } = {}) {
  for (let i = 0; i < most; i++) {
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    const at = await page.evaluate(focused, "body");
    if (typeof name === "string" ? at.name === name : name.test(at.name)) return at;
  }
  throw new Error(`Tab never reached "${name}"`);
}

// What has the focus, for the keyboard-alone runs' notes.
const focusNow = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "the body";
    return `${el.tagName.toLowerCase()} "${(el.getAttribute("aria-label") || el.textContent || "").replace(/\s+/g, " ").trim().slice(0, 40)}"`;
  });

// Two free-metronome exercises with no count-in, so that Space plays at once.
async function twoExercises(page) {
  const practice = { countIn: false, ramp: { on: false, start: 80, target: 100, increase: 4, every: 4 } };
  const made = [];
  for (const name of ["Spider Walk", "Finger Rolls"]) {
    const fields = { name, instructions: "", targetBpm: 100, content: { type: "custom" }, practice };
    made.push(await must(page, "library_create_exercise", { fields, source: null }));
  }
  return made;
}

// Starts the host with a private sound server, at the small window, on Today.
async function openWithSound(t, sink) {
  const pulse = await t.pulse(`${sink} rate=48000`);
  const home = t.newHome({ answered: true });
  const host = await t.start(home, [], pulse.env);
  const { page, problems } = await openPage(await t.browser(), host.address);
  await page.setViewportSize({ width: 960, height: 600 });
  await page.locator('[data-screen="today"]').waitFor();
  await longestLatency(page);
  return { page, problems };
}

const routineByKeys = [
  "keyboard: a routine made in the form, run, rated and finished by keys alone",
  async (t) => {
    if (!t.realHost) t.skip("needs quavelin --serve and its audio engine");
    const { page, problems } = await openWithSound(t, "routine");
    const [spider, rolls] = await twoExercises(page);
    const dir = artifactDir(t);
    // the faults that leave the run able to go on, named at its end
    const faults = [];
    const expectFocus = async (what, ok) => {
      const now = await focusNow(page);
      if (!ok(now)) {
        faults.push(`${what}: the focus is on ${now}`);
        await page.screenshot({ path: join(dir, `routine-${faults.length}.png`) });
      }
    };
    await page.reload();
    await page.locator('[data-screen="today"]').waitFor();

    await chooseInSidebar(page, "Routines");
    assert.equal(await focusInScreen(page, "[data-screen=routines]"), null);
    await tabTo(page, "Create routine");
    await page.keyboard.press("Enter");
    const form = page.getByRole("dialog", { name: "New Routine" });
    await form.waitFor();
    await page.keyboard.type("Warm-up");
    await tabTo(page, "Add Exercise");
    await page.keyboard.press("Enter");
    const picker = page.getByRole("dialog", { name: "Pick Exercises" });
    await picker.waitFor();
    await tabTo(page, "Spider Walk");
    await page.keyboard.press("Enter");
    await tabTo(page, "Finger Rolls");
    await page.keyboard.press("Space");
    await tabTo(page, "Done");
    await page.keyboard.press("Enter");
    await picker.waitFor({ state: "detached" });
    await expectFocus("the picker closed by its Done", (now) => now === 'button "Add Exercise"');
    // minutes by the fields' arrows: Spider Walk 5 → 1 (and no lower), Finger Rolls 5 → 2
    await tabTo(page, "Minutes of Spider Walk", { back: true });
    for (let i = 0; i < 6; i++) await page.keyboard.press("ArrowDown");
    await tabTo(page, "Minutes of Finger Rolls");
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowDown");
    await form.getByText("2 exercises · 3 min").waitFor();
    await tabTo(page, "Create");
    await page.keyboard.press("Enter");
    await form.waitFor({ state: "detached" });
    await page.getByText("Exercise 1/2").waitFor();
    await page.getByRole("heading", { name: "Spider Walk" }).waitFor();
    await expectFocus("the run shown after Create", (now) => now !== "the body");

    // step 1: Space plays, N goes on, the rating chosen by Tab and Enter
    await page.waitForTimeout(800);
    await page.keyboard.press("Space");
    await page.getByRole("button", { name: "Pause" }).waitFor({ timeout: 5000 });
    await page.waitForTimeout(4000);
    await page.keyboard.press("n");
    const gate = page.getByRole("dialog", { name: "How Did It Go?" });
    await gate.waitFor();
    await tabTo(page, /^Good/);
    await page.keyboard.press("Enter");
    await page.getByText("Exercise 2/2").waitFor();
    await expectFocus("the rating dialog closed on step 2", (now) => now !== "the body");

    // step 2: Space plays, Finish reached by Tab, the rating by its number key
    await page.waitForTimeout(800);
    await page.keyboard.press("Space");
    await page.getByRole("button", { name: "Pause" }).waitFor({ timeout: 5000 });
    await page.waitForTimeout(4000);
    await tabTo(page, "Finish ›");
    await page.keyboard.press("Enter");
    await gate.waitFor();
    await page.keyboard.press("2");
    await page.getByRole("heading", { name: "Summary" }).waitFor();
    assert.ok(await page.getByRole("img", { name: "Good" }).isVisible());
    assert.ok(await page.getByRole("img", { name: "Medium" }).isVisible());
    await page.screenshot({ path: join(dir, "routine-summary.png") });
    await expectFocus("the summary", (now) => now !== "the body");
    await tabTo(page, "Done");
    await page.keyboard.press("Enter");
    await page.getByText("Exercise 1/2").waitFor();

    const routines = await must(page, "library_routines", {});
    assert.deepEqual(
      routines.map((r) => [r.name, r.steps.map((step) => step.minutes)]),
      [["Warm-up", [1, 2]]],
    );
    const logs = await must(page, "library_practice_logs", { from: 0 });
    assert.deepEqual(logs.map((log) => log.exerciseId).sort(), [spider.id, rolls.id].sort(), JSON.stringify(logs));
    for (const [exercise, rating] of [
      [spider, "good"],
      [rolls, "medium"],
    ]) {
      const entries = await must(page, "library_exercise_progress", { id: exercise.id });
      assert.deepEqual(
        entries.map((e) => e.rating),
        [rating],
        exercise.name,
      );
    }
    assert.deepEqual(faults, []);
    assert.deepEqual(problems, []);
  },
];

const rampByKeys = [
  "keyboard: a metronome ramp set on its switch and spinbuttons by keys alone climbs while it plays",
  async (t) => {
    if (!t.realHost) t.skip("needs quavelin --serve and its audio engine");
    const { page, problems } = await openWithSound(t, "ramp");
    await chooseInSidebar(page, "Metronome");
    assert.equal(await focusInScreen(page, "[data-screen=metronome]"), null);
    // no count-in, so that the climb starts with the first bar
    const countIn = await tabTo(page, "Count-in");
    if (countIn.state.startsWith("true")) await page.keyboard.press("Space");
    // the ramp's switch lies before the count-in: back to it
    const ramp = await tabTo(page, "Ramp the tempo", { back: true });
    assert.equal(ramp.role, "switch");
    await page.keyboard.press("Space");
    await page.getByRole("heading", { name: "Tempo ramp settings" }).waitFor();
    const value = (name) => page.getByRole("spinbutton", { name, exact: true }).getAttribute("aria-valuenow");
    // Start: Home to the lowest, then 5 pages of ten up and 2 steps down: 78
    await tabTo(page, "Start", { back: true });
    await page.keyboard.press("Home");
    assert.equal(await value("Start"), "30");
    for (let i = 0; i < 5; i++) await page.keyboard.press("PageUp");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await value("Start"), "78");
    // Target: End to the highest, then pages down to 100
    await tabTo(page, "Target");
    await page.keyboard.press("End");
    assert.equal(await value("Target"), "300");
    for (let i = 0; i < 20; i++) await page.keyboard.press("PageDown");
    assert.equal(await value("Target"), "100");
    // Increase by 11 BPM, every bar
    await tabTo(page, "Increase by");
    await page.keyboard.press("Home");
    for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowUp");
    assert.equal(await value("Increase by"), "11");
    await tabTo(page, "Every");
    await page.keyboard.press("End");
    assert.equal(await value("Every"), "32");
    await page.keyboard.press("Home");
    assert.equal(await value("Every"), "1");
    // Space on the transport's Play
    await tabTo(page, "Play");
    await page.keyboard.press("Space");
    await page.getByRole("button", { name: "Stop", exact: true }).waitFor({ timeout: 5000 });
    await page.getByText("78 → 100").waitFor();
    const tempo = () => page.locator("[data-fraction] span").first().innerText();
    const heard = [await tempo()];
    for (let i = 0; i < 8 && heard.at(-1) !== "100"; i++) {
      await page.waitForTimeout(1000);
      heard.push(await tempo());
    }
    await page.screenshot({ path: join(artifactDir(t), "ramp-running.png") });
    await page.keyboard.press("Space");
    await page.getByRole("button", { name: "Play", exact: true }).waitFor();
    // 78, 89 after a bar at 78 (about 3 s), 100 after one more
    assert.equal(heard[0], "78", heard.join(" "));
    assert.ok(heard.includes("89") && heard.at(-1) === "100", `the tempo went ${heard.join(" ")}`);
    assert.deepEqual(problems, []);
  },
];

const tapByKeys = [
  "keyboard: the metronome's Tap tempo button taps on Enter and Space, each timed at the key's press",
  async (t) => {
    const app = await openApp(t);
    const { page } = app;
    await page.setViewportSize({ width: 960, height: 600 });
    await page.goto(app.host.address);
    await page.locator('[data-screen="today"]').waitFor();
    await chooseInSidebar(page, "Metronome");
    assert.equal(await focusInScreen(page, "[data-screen=metronome]"), null);
    const tempo = async () => Number(await page.getByRole("slider", { name: "Tempo dial" }).getAttribute("aria-valuenow"));
    assert.equal(await tempo(), 100);
    await tabTo(page, "Tap tempo");
    // the presses as the page saw them, to work out the tempo they give however busy the machine is
    await page.evaluate(() => {
      window.__taps = [];
      window.addEventListener(
        "keydown",
        (event) => (event.key === "Enter" || event.key === " ") && !event.repeat && window.__taps.push(performance.now()),
        true,
      );
    });
    for (const key of ["Enter", "Space", "Enter", "Space", "Enter"]) {
      await page.keyboard.press(key);
      await page.waitForTimeout(350);
    }
    // the taps since the last pause of over two seconds, the last eight of them
    let taps = await page.evaluate(() => window.__taps);
    const restart = taps.findLastIndex((at, i) => i > 0 && at - taps[i - 1] > 2000);
    taps = taps.slice(Math.max(0, restart)).slice(-8);
    assert.ok(taps.length >= 3, `the taps ${taps.join(", ")} came too far apart to give a tempo`);
    const expected = Math.min(300, Math.max(30, Math.round(60000 / ((taps.at(-1) - taps[0]) / (taps.length - 1)))));
    const shown = await tempo();
    assert.ok(Math.abs(shown - expected) <= 1, `the taps give ${expected} BPM, the dial shows ${shown}`);
    // Space on the focused button tapped, and played nothing
    assert.equal(await page.getByRole("button", { name: "Stop", exact: true }).count(), 0);
    assert.equal(await focusNow(page), 'button "Tap tempo"');
    assert.deepEqual(app.problems, []);
  },
];

export const keyboardTests = [
  routineByKeys,
  rampByKeys,
  tapByKeys,
  // Today's cards open their screens: each is pressed, its screen must take the focus, and the walk
  // goes on back on Today (the hero's Start routine, Continue and Practice are left alone: a run
  // once started asks before it is left)
  screenTest("Today", {
    sidebar: "Today",
    selector: "[data-screen=today]",
    realHost: true,
    leaves: true,
    seed: ({ page, home }) => seedWeek(page, home),
  }),
  screenTest("Tuner", { sidebar: "Tuner", selector: "[data-screen=tuner]" }),
  screenTest("Metronome", { sidebar: "Metronome", selector: "[data-screen=metronome]" }),
  screenTest("Tabs (a tab open)", {
    sidebar: "Tabs",
    selector: "[data-screen=tabs]",
    realHost: true,
    seed: ({ page, home }) => importBand(page, home),
    then: async (page) => {
      await tabTo(page, new RegExp(`^${longTitle}`));
      await page.keyboard.press("Enter");
      await page.getByRole("region", { name: "Score" }).waitFor(opening);
      await page.getByText("Preparing tab…").waitFor({ state: "detached", ...opening });
    },
  }),
  screenTest("Exercises (an exercise open)", {
    sidebar: "Exercises",
    selector: "[data-screen=exercises]",
    realHost: true,
    seed: async (app) => {
      const tab = await importBand(app.page, app.home);
      const fields = { name: "Band Bars", instructions: "", targetBpm: 120, content: { type: "tab", track: 0, bars: null } };
      return (await must(app.page, "library_create_exercise", { fields, source: { tab: tab.id } })).id;
    },
    then: async (page) => {
      await tabTo(page, /^Band Bars/);
      await page.keyboard.press("Enter");
      await page.getByText("Preparing exercise…").waitFor({ state: "detached", ...opening });
      await page.getByRole("heading", { name: "Band Bars" }).first().waitFor(opening);
    },
  }),
  screenTest("Routines (a run going)", {
    sidebar: "Routines",
    selector: "[data-screen=routines]",
    realHost: true,
    seed: seedRoutine,
    then: async (page) => {
      await tabTo(page, /^Warm-up/);
      await page.keyboard.press("Enter");
      await page.getByText("Exercise 1/2").waitFor(opening);
    },
  }),
  ...["Chords", "Identify", "Progressions"].map((view) =>
    screenTest(`Chords (${view} view)`, {
      sidebar: "Chords",
      selector: "[data-screen=chords]",
      // the view switch is the one button here whose action changes the screen walked
      deny: ["Chords", "Identify", "Progressions"].filter((v) => v !== view).map((v) => new RegExp(`^${v}$`)),
      prepare: async ({ page }) => {
        await go(page, "#/chords");
        await page.getByRole("group", { name: "View" }).getByRole("button", { name: view, exact: true }).click();
        await go(page, "#/today");
        await page.locator('[data-screen="today"]').waitFor();
      },
    }),
  ),
  // the chord tiles' Enter places the chord on the timeline, which the timeline's own keyboard test
  // follows; here it would fill the timeline tile by tile
  screenTest("Scales", {
    sidebar: "Scales",
    selector: "[data-screen=scales]",
    deny: [/^[A-G][#b♯♭]?(m|maj|dim|aug|sus|add|\d|\(|ø|°|\+|$)/],
  }),
  // (its rows open their exercise or tab, followed as Today's cards are)
  screenTest("My Progress", {
    sidebar: "My Progress",
    selector: "[data-screen=progress]",
    realHost: true,
    leaves: true,
    seed: ({ page, home }) => seedWeek(page, home),
  }),
  screenTest("Marketplace", {
    sidebar: "Browse Marketplace",
    selector: "[data-screen=store]",
    market: true,
    realHost: true,
  }),
  // (its Close ends the walk as Escape does)
  screenTest("Settings", { sidebar: "Settings", selector: "[role=dialog]", scope: "[role=dialog]", deny: [/^Close$/] }),
  screenTest("Licences", {
    selector: "[data-screen=licences]",
    // the page is reached from the settings dialog: its About section's Show
    choose: async (page) => {
      await chooseInSidebar(page, "Settings");
      await page.getByRole("dialog").waitFor();
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press("Tab");
        const name = await page.evaluate(() => document.activeElement?.textContent?.trim());
        if (name === "Show") break;
      }
      await page.keyboard.press("Enter");
    },
  }),
];
