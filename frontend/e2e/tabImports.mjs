// Importing tabs as a person does in a browser against `quavelin --serve`: the Tabs list's Import…
// button and its menu, Ctrl+O, the browser's own chooser for files and folders, a folder dragged
// from the desktop, the progress line while a folder imports, the report that names every file
// left out (one over 100 MiB among them), and the list opening the imported tab's folder.
/* global document, window, DragEvent, MutationObserver, getComputedStyle -- used inside the page */
import assert from "node:assert/strict";
import { closeSync, mkdirSync, openSync, readFileSync, readdirSync, statSync, writeFileSync, ftruncateSync } from "node:fs";
import { join, relative } from "node:path";
import { must, writeAlphaTex, writeTabFolder } from "./tests.mjs";

const tooLarge = "couldn’t be read: it’s over 100 MB, larger than any Guitar Pro file";
const notATab = "isn’t a Guitar Pro file Quavelin can read.";

async function openTabs(context) {
  if (!context.realHost) context.skip("the stand-in host keeps no handed-over files");
  const home = context.newHome({ answered: true });
  const host = await context.start(home);
  const browser = await context.browser();
  const page = browser.pages()[0] ?? (await browser.newPage());
  await page.goto(host.address);
  await page.waitForSelector("[data-screen]");
  await page.goto(`${host.origin}/#/tabs`);
  await page.locator('[data-screen="tabs"]').waitFor();
  const list = page.getByRole("complementary", { name: "Tabs" });
  return { home, host, page, list };
}

function writeSongs(folder, count) {
  mkdirSync(folder, { recursive: true });
  for (let n = 1; n <= count; n += 1) {
    const number = String(n).padStart(2, "0");
    writeAlphaTex(
      `\\title "Song ${number}" \\artist "The Band" . 0.6.4 3.5.4 2.4.2 | 5.5.4 7.4.4`,
      join(folder, `${number} Song.gp`),
    );
  }
}

// Everything the page shows while it runs: each text of the list's progress line, and each row
// marked as just imported.
async function watchImport(page) {
  await page.evaluate(() => {
    const seen = { progress: [], fresh: [] };
    window.__importSeen = seen;
    const look = () => {
      const aside = document.querySelector('aside[aria-label="Tabs"]');
      if (!aside) return;
      for (const line of aside.querySelectorAll("p")) {
        const text = line.textContent ?? "";
        if (text.startsWith("Importing") && seen.progress[seen.progress.length - 1] !== text) seen.progress.push(text);
      }
      for (const row of aside.querySelectorAll("[data-fresh]")) {
        const name = row.querySelector("button span")?.textContent ?? "";
        if (!seen.fresh.includes(name)) seen.fresh.push(name);
      }
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  return () => page.evaluate(() => window.__importSeen);
}

async function shots(page, artifacts, name) {
  for (const [width, height] of [
    [960, 600],
    [1440, 900],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(artifacts, `tab-imports-${name}-${width}x${height}.png`) });
  }
}

// A folder's files as a drop from the desktop hands them to the page: each with its place below
// the folder and its bytes.
function placedFiles(folder) {
  const files = [];
  const walk = (at) => {
    for (const name of readdirSync(at)) {
      const path = join(at, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.push({ place: relative(folder, path), bytes: Array.from(readFileSync(path)) });
    }
  };
  walk(folder);
  return files;
}

// Drags onto the window as a browser does with desktop files: no paths, the names only at the
// drop, and for a folder the entry to walk (made in the page from the files' places and bytes).
function dragDesktop(page, type, drop) {
  return page.evaluate(
    ([kind, dropped]) => {
      const fileEntry = (name, file) => ({ name, isFile: true, isDirectory: false, file: (done) => done(file) });
      const folderEntry = (name) => {
        const children = new Map();
        const entry = {
          name,
          isFile: false,
          isDirectory: true,
          children,
          createReader: () => {
            let given = false;
            return { readEntries: (done) => done(given ? [] : ((given = true), [...children.values()])) };
          },
        };
        return entry;
      };
      const entries = [];
      const files = [];
      for (const item of dropped) {
        if (item.folder) {
          const root = folderEntry(item.folder);
          for (const { place, bytes } of item.files) {
            const parts = place.split("/");
            let at = root;
            for (const part of parts.slice(0, -1)) {
              if (!at.children.has(part)) at.children.set(part, folderEntry(part));
              at = at.children.get(part);
            }
            const name = parts[parts.length - 1];
            at.children.set(name, fileEntry(name, new File([new Uint8Array(bytes)], name)));
          }
          entries.push(root);
          files.push(new File([], item.folder));
        } else {
          const file = new File([new Uint8Array(item.bytes)], item.name);
          entries.push(fileEntry(item.name, file));
          files.push(file);
        }
      }
      const data = {
        types: ["Files"],
        files: kind === "drop" ? files : [],
        items: entries.map((entry) => ({ kind: "file", webkitGetAsEntry: () => (kind === "drop" ? entry : null) })),
        getData: () => "",
      };
      const event = new DragEvent(kind, { bubbles: true, cancelable: true });
      Object.defineProperty(event, "dataTransfer", { value: data });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    },
    [type, drop],
  );
}

export const tabImportTests = [
  [
    "tab import: a 50-file folder chosen in the list's menu shows its progress rising, then its folder opened on the first tab, marked",
    async (context) => {
      const { home, host, page, list } = await openTabs(context);
      const loose = writeAlphaTex('\\title "Loose Song" . 0.6.4', join(home, "Loose Song.gp"));
      await must(page, "library_import_tab", { path: loose, title: "Loose Song", artist: "" });
      await list.getByText("Loose Song", { exact: true }).waitFor({ timeout: 20000 });
      assert.equal(await list.getByRole("tab", { name: "All" }).getAttribute("aria-selected"), "true");
      const folder = join(home, "Music", "Fifty Songs");
      writeSongs(folder, 50);
      const seen = await watchImport(page);

      await list.getByRole("button", { name: "More ways to import" }).click();
      const chooser = page.waitForEvent("filechooser", { timeout: 15000 });
      await page.getByRole("menuitem", { name: "Import Tab Folder…" }).click();
      await (await chooser).setFiles(folder);
      await list.getByText(/^Importing “Fifty Songs”… \d+ of 50$/).waitFor({ timeout: 60000 });
      await shots(page, context.artifacts, "folder-progress");

      const group = list.getByRole("group", { name: "Fifty Songs" });
      // every file is a good one: a report would say which was refused
      const report = page.getByRole("dialog");
      await Promise.race([
        group.getByText("Song 01", { exact: true }).waitFor({ timeout: 180000 }),
        report.waitFor({ timeout: 180000 }).then(
          async () => {
            throw new Error(`the import refused good files: ${await report.textContent()}`);
          },
          () => new Promise(() => undefined),
        ),
      ]);
      await page.waitForURL(/#\/tabs\/[0-9a-f-]+$/, { timeout: 30000 });
      const { progress, fresh } = await seen();
      assert.equal(progress[0], "Importing “Fifty Songs”…", `the line names the folder first: ${progress.join(" | ")}`);
      const counts = progress.slice(1).map((text) => {
        const found = /^Importing “Fifty Songs”… (\d+) of 50$/.exec(text);
        assert.ok(found, `a progress line reads “${text}”`);
        return Number(found[1]);
      });
      assert.ok(new Set(counts).size >= 3, `the count rose through several values: ${counts.join(", ")}`);
      assert.deepEqual(
        counts,
        [...counts].sort((a, b) => a - b),
        "the count never goes back",
      );
      assert.ok(fresh.includes("Song 01"), `the first tab is marked: ${fresh.join(", ")}`);
      assert.equal(await list.getByRole("tab", { name: "Folders" }).getAttribute("aria-selected"), "true");
      assert.equal(await group.getByRole("button", { name: "Fifty Songs 50" }).getAttribute("aria-expanded"), "true");
      assert.equal(await list.getByText(/^Importing/).count(), 0, "the progress line goes when the import ends");
      const { tabs, folders } = await must(page, "library_tabs");
      assert.equal(tabs.length, 51);
      assert.deepEqual(
        folders.map((f) => f.name),
        ["Fifty Songs"],
      );
      const first = tabs.find((tab) => tab.title === "Song 01");
      assert.equal(new URL(page.url()).hash, `#/tabs/${first.id}`);
      await shots(page, context.artifacts, "folder-imported");

      // the window menu's Actual Size is the zoom control's in a browser
      const zoomIn = page.getByRole("button", { name: "Zoom In" });
      const actual = page.getByRole("button", { name: "Actual Size" });
      await page.waitForFunction(() => !document.querySelector('button[aria-label="Zoom In"]')?.disabled);
      assert.equal(await actual.textContent(), "100 %");
      assert.equal(await actual.isDisabled(), true);
      await zoomIn.click();
      await page.getByRole("button", { name: "Actual Size" }).filter({ hasText: "110 %" }).waitFor();
      await actual.click();
      await page.getByRole("button", { name: "Actual Size" }).filter({ hasText: "100 %" }).waitFor();
      assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("quavelin.tabView"))).zoom, 1);
      await host.stop();
    },
  ],
  [
    "tab import: the list's Import… button and Ctrl+O open the browser's chooser, a long title keeps to two lines, and a file over 100 MiB is in the report",
    async (context) => {
      const { home, host, page, list } = await openTabs(context);
      const title =
        "A Very Long Song Title That Goes On and On Through the Verses, the Bridge, the Solo and the Last Chorus Again";
      const long = writeAlphaTex(`\\title "${title}" \\artist "The Band" . 0.6.4 3.5.4`, join(home, "Long.gp"));
      const second = writeAlphaTex('\\title "Second Song" . 0.6.4', join(home, "Second.gp"));
      const huge = join(home, "Huge.gp");
      const fd = openSync(huge, "w");
      ftruncateSync(fd, 104_857_601);
      closeSync(fd);

      const button = list.getByRole("button", { name: "Import…" });
      await button.hover();
      const tip = page.getByText("Import Guitar Pro files");
      await tip.waitFor({ timeout: 5000 });
      assert.match(await tip.textContent(), /Ctrl\+O/);
      await page.screenshot({ path: join(context.artifacts, "tab-imports-button-tooltip.png") });
      let chooser = page.waitForEvent("filechooser", { timeout: 15000 });
      await button.click();
      let shown = await chooser;
      assert.equal(shown.isMultiple(), true);
      assert.equal(await shown.element().getAttribute("accept"), ".gp3,.gp4,.gp5,.gpx,.gp");
      await shown.setFiles(long);
      await list.getByText(title, { exact: true }).waitFor({ timeout: 30000 });

      // Ctrl+O from the page, even with the focus in a text field
      await list.getByRole("searchbox", { name: "Search tabs" }).focus();
      chooser = page.waitForEvent("filechooser", { timeout: 15000 });
      await page.keyboard.press("Control+o");
      shown = await chooser;
      await shown.setFiles([huge, second]);
      const report = page.getByRole("dialog", { name: `“Huge.gp” ${tooLarge}` });
      await report.waitFor({ timeout: 30000 });
      await shots(page, context.artifacts, "too-large-report");
      await report.getByRole("button", { name: "OK" }).click();
      await report.waitFor({ state: "detached" });
      await list.getByText("Second Song", { exact: true }).waitFor();
      const { tabs } = await must(page, "library_tabs");
      assert.deepEqual(tabs.map((tab) => tab.title).sort(), [title, "Second Song"]);

      // the long title, shown, keeps to two lines at the small size
      await list.getByText(title, { exact: true }).click();
      const heading = page.getByRole("heading", { name: title });
      await heading.waitFor({ timeout: 30000 });
      await page.setViewportSize({ width: 960, height: 600 });
      await page.waitForTimeout(400);
      const lines = await heading.evaluate((h1) => {
        const lineHeight = parseFloat(getComputedStyle(h1).lineHeight);
        return { shown: h1.clientHeight / lineHeight, cut: h1.scrollHeight > h1.clientHeight + 1, tip: h1.title };
      });
      assert.ok(lines.shown <= 2.05, `the title takes ${lines.shown.toFixed(2)} lines`);
      assert.equal(lines.cut, true, "the long title is cut");
      assert.equal(lines.tip, title, "the whole title is its tooltip");
      await page.screenshot({ path: join(context.artifacts, "tab-imports-long-title-960x600.png") });
      await host.stop();
    },
  ],
  [
    "tab import: a folder dragged from the desktop is walked and imported as a folder, and a dragged text file lights the overlay and is refused",
    async (context) => {
      const { home, host, page, list } = await openTabs(context);
      const folder = join(home, "Music", "Dropped Set");
      writeTabFolder(folder);
      mkdirSync(join(folder, "Encore"));
      writeAlphaTex('\\title "Encore Song" . 0.6.4', join(folder, "Encore", "3 Encore.gp"));
      mkdirSync(join(folder, ".hidden"));
      writeAlphaTex('\\title "Hidden Song" . 0.6.4', join(folder, ".hidden", "4 Hidden.gp"));
      writeFileSync(join(folder, "cover.txt"), "not music");
      const overlay = page.getByRole("status", { name: "Drop to import tabs" });

      await dragDesktop(page, "dragenter", [{ folder: "Dropped Set", files: [] }]);
      await overlay.waitFor({ timeout: 5000 });
      assert.equal(await dragDesktop(page, "dragover", []), true, "the page takes the drop");
      await dragDesktop(page, "drop", [{ folder: "Dropped Set", files: placedFiles(folder) }]);
      await overlay.waitFor({ state: "detached" });
      const report = page.getByRole("dialog", { name: `“1 Broken.gp” ${notATab}` });
      await report.waitFor({ timeout: 30000 });
      await report.getByRole("button", { name: "OK" }).click();
      await report.waitFor({ state: "detached" });
      const group = list.getByRole("group", { name: "Dropped Set" });
      await group.getByText("Second Song", { exact: true }).waitFor({ timeout: 20000 });
      const { tabs, folders } = await must(page, "library_tabs");
      assert.deepEqual(
        folders.map((f) => f.name),
        ["Dropped Set"],
      );
      assert.deepEqual(tabs.map((tab) => tab.title).sort(), ["Encore Song", "Second Song", "Tenth Song"]);
      assert.ok(tabs.every((tab) => tab.folderId === folders[0].id));

      // a text file's name shows only at the drop: the overlay lights, and the drop says why nothing came
      await dragDesktop(page, "dragenter", [{ name: "notes.txt", bytes: [] }]);
      await overlay.waitFor({ timeout: 5000 });
      await shots(page, context.artifacts, "drop-overlay");
      await dragDesktop(page, "drop", [{ name: "notes.txt", bytes: Array.from(Buffer.from("not music")) }]);
      const refused = page.getByRole("dialog", { name: `“notes.txt” ${notATab}` });
      await refused.waitFor({ timeout: 20000 });
      await refused.getByRole("button", { name: "OK" }).click();
      assert.equal((await must(page, "library_tabs")).tabs.length, 3);
      await host.stop();
    },
  ],
];
