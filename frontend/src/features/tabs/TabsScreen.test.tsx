import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, Rejection, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";
import { tab } from "../../test/records";
import { gp7File, gpWithoutMasterBars, repeatBombFile, scoreFromTex } from "../../score/fixtures";
import { importProgress, justImportedTab, readTabView, setTabView, tabView } from "../playback/tab";
import { stubScoreLayout } from "./scoreLayoutStub";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { scoreMinWidth, tabColumns, TabsScreen } = await import("./TabsScreen");
const { foldColumns } = await import("../../kit/small-window");
const { resetQueryClient } = await import("../../bridge/query");
const player = (await import("../playback/tab")).tabPlayer;

const song = scoreFromTex(`\\title "Riff" .
\\track "Rhythm" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
0.6.4 0.6.4 0.6.4 0.6.4 | 3.6.1 |
\\track "Singer" \\staff {score} .
c4.1 | c4.1 |`);

stubScoreLayout();

beforeEach(() => {
  resetBackend();
  resetQueryClient();
  localStorage.clear();
  // the page and the engine share a clock: the offset the players measure once is 0 for every test
  backend.answers.set("engine_now_ms", () => performance.timeOrigin + performance.now());
});

const usedControls = () => backend.callsOf("usage_event").map((c) => (c.props as { control: string }).control);

function openRiff() {
  const riff = { ...tab("t1"), title: "Riff", artist: "The Band" };
  backend.answers.set("library_tabs", { tabs: [riff], folders: [] });
  backend.answers.set("library_read_tab", gp7File(song));
  backend.answers.set("packs_prepare", []);
  renderInApp(<TabsScreen openId="t1" />);
}

describe("the Tabs screen", () => {
  it("draws the open tab's score and plays it from the transport and the keys", async () => {
    openRiff();
    // the first score read of the run waits for alphaTab to load
    expect(await screen.findByRole("heading", { name: "Riff" }, { timeout: 5000 })).toBeTruthy();
    await waitFor(() => expect(backend.callsOf("engine_load")).toHaveLength(1));
    expect(await screen.findByRole("img", { name: "Bars 1–2" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Rhythm" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Singer" })).toBeNull();
    await waitFor(() => expect(screen.queryByText("Preparing tab…")).toBeNull());

    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    await waitFor(() => expect(backend.callsOf("engine_play")).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();
    fireEvent.keyDown(document.body, { key: " " });
    await waitFor(() => expect(backend.callsOf("engine_pause")).toHaveLength(1));
    fireEvent.keyDown(document.body, { key: "Enter" });
    await waitFor(() => expect(backend.callsOf("engine_stop").length).toBeGreaterThan(0));

    // L without a selection and Escape while not counting in do nothing and record nothing
    const before = usedControls().length;
    fireEvent.keyDown(document.body, { key: "l" });
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(player.tabPlayerStore.get().loop).toBe(false);
    expect(usedControls().length).toBe(before);

    fireEvent.keyDown(document.body, { key: "C" });
    expect(player.tabPlayerStore.get().countIn).toBe(true);
    fireEvent.keyDown(document.body, { key: "ArrowDown" });
    fireEvent.keyDown(document.body, { key: "ArrowDown", repeat: true });
    expect(player.tabPlayerStore.get().speed).toBe(90);
    fireEvent.keyUp(document.body, { key: "ArrowDown" });
    const speedUse = backend.callsOf("usage_event").filter((c) => (c.props as { control: string }).control === "transport.speed");
    expect(speedUse.map((c) => (c.props as { value: number }).value)).toEqual([90]);
  });

  it("moves a bar caret, seeks and selects with the score's keys, and leaves the others to the transport", async () => {
    const user = userEvent.setup();
    const run = { ...tab("t3"), title: "Run", artist: "" };
    backend.answers.set("library_tabs", { tabs: [run], folders: [] });
    backend.answers.set(
      "library_read_tab",
      gp7File(scoreFromTex(`\\track "G" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) . ${"3.6.1 | ".repeat(6)}`)),
    );
    backend.answers.set("packs_prepare", []);
    renderInApp(<TabsScreen openId="t3" />);
    await screen.findByRole("img", { name: "Bars 1–6" }, { timeout: 5000 });
    await waitFor(() => expect(screen.queryByText("Preparing tab…")).toBeNull());
    const score = screen.getByRole("region", { name: "Score" });
    const said = () => screen.getByTestId("bar-caret-text").textContent;
    for (let i = 0; i < 40 && document.activeElement !== score; i++) await user.tab();
    expect(document.activeElement).toBe(score);
    expect(said()).toBe("Bar 1.");
    expect(screen.getByTestId("bar-caret")).toBeTruthy();

    await user.keyboard("{ArrowRight}{ArrowRight}");
    expect(said()).toBe("Bar 3.");
    expect(player.playerPosition()).toBe(2 * 3840);
    // the arrows are the caret's here, not the speed's
    await user.keyboard("{ArrowDown}{ArrowUp}");
    expect(player.tabPlayerStore.get().speed).toBe(100);
    await user.keyboard("{Shift>}{ArrowRight}{/Shift}");
    expect([player.tabPlayerStore.get().selection, player.tabPlayerStore.get().loop]).toEqual([{ first: 2, last: 3 }, false]);
    expect(said()).toBe("Bar 4. Bars 3–4 selected.");
    expect(screen.getAllByTestId("bar-selection")).toHaveLength(1);
    expect(player.playerPosition()).toBe(2 * 3840);
    await user.keyboard("l");
    expect(player.tabPlayerStore.get().loop).toBe(true);
    expect(said()).toBe("Bar 4. Bars 3–4 looped.");
    expect(screen.getByRole("button", { name: "Create Exercise" })).toBeTruthy();
    await user.keyboard("{End}");
    expect(said()).toBe("Bar 6. Bars 3–4 selected.");

    // with the focus elsewhere the arrows step the speed again
    score.blur();
    fireEvent.keyDown(document.body, { key: "ArrowDown" });
    expect(player.tabPlayerStore.get().speed).toBe(95);
    fireEvent.keyUp(document.body, { key: "ArrowDown" });
  });

  it("zooms in steps up to its limit, and disables zooming in there, in the toolbar and the menu", async () => {
    setTabView({ notation: "tab", zoom: 1.2 });
    openRiff();
    await screen.findByRole("img", { name: "Bars 1–2" });
    const zoomIn = await screen.findByRole("button", { name: "Zoom In" });
    await waitFor(() => expect((zoomIn as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(zoomIn);
    expect(tabView.get().zoom).toBe(1.3);
    expect(JSON.parse(window.localStorage.getItem("quavelin.tabView")!)).toEqual({ notation: "tab", zoom: 1.3 });
    await waitFor(() => expect((zoomIn as HTMLButtonElement).disabled).toBe(true));
    await waitFor(() => expect(backend.callsOf("set_zoom_menu").at(-1)).toEqual({ enabled: true, canIn: false, canOut: true }));
    setTabView({ zoom: 1 });
  });

  it("leaves the keys typed into a text field alone", async () => {
    openRiff();
    await screen.findByRole("img", { name: "Bars 1–2" });
    const field = document.createElement("input");
    document.body.append(field);
    const countIn = player.tabPlayerStore.get().countIn;
    fireEvent.keyDown(field, { key: "c" });
    expect(player.tabPlayerStore.get().countIn).toBe(countIn);
    field.remove();
  });

  it.each([
    ["a file that is gone", new Rejection({ message: "no such file", missing: true }), "The tab file was moved or deleted."],
    ["a file that can't be read", new Rejection({ message: "denied", missing: false }), "The tab file could not be read."],
    ["a file that isn't a tab", new Uint8Array([1, 2, 3]), "The tab file is corrupted or in an unsupported format."],
    ["a tab whose repeats would play for days", repeatBombFile(), "The tab is too large to play."],
    ["a tab that alphaTab cannot play", gpWithoutMasterBars(), "The tab file is corrupted or in an unsupported format."],
  ])("says so for %s", async (_, answer, text) => {
    backend.answers.set("library_tabs", { tabs: [tab("t2")], folders: [] });
    backend.answers.set("library_read_tab", answer);
    renderInApp(<TabsScreen openId="t2" />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(`Could Not Load Tab${text}`);
  });

  it("tries a failed opening again from the file, and forgets the failure once the file reads", async () => {
    backend.answers.set("library_tabs", { tabs: [{ ...tab("t3"), title: "Riff" }], folders: [] });
    backend.answers.set("library_read_tab", new Rejection({ message: "busy", missing: false }));
    backend.answers.set("packs_prepare", []);
    renderInApp(<TabsScreen openId="t3" />);
    expect((await screen.findByRole("alert")).textContent).toBe("Could Not Load TabThe tab file could not be read.");
    backend.answers.set("library_read_tab", gp7File(song));
    await userEvent.click(screen.getByRole("button", { name: "Try Again" }));
    expect(await screen.findByRole("img", { name: "Bars 1–2" }, { timeout: 5000 })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    await waitFor(() => expect(backend.callsOf("engine_load")).toHaveLength(1));
  });

  it("says a reading that goes on for seconds is still going, and cancels it", async () => {
    backend.answers.set("library_tabs", { tabs: [{ ...tab("t4"), title: "Riff" }], folders: [] });
    backend.answers.set("library_read_tab", () => new Promise(() => undefined));
    renderInApp(<TabsScreen openId="t4" />);
    expect(await screen.findByText("Preparing tab…")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    await userEvent.click(await screen.findByRole("button", { name: "Cancel" }, { timeout: 5000 }));
    expect((await screen.findByRole("alert")).textContent).toBe("Could Not Load TabReading the tab was cancelled.");
    expect(screen.getByRole("button", { name: "Try Again" })).toBeTruthy();
  });
});

// The frames asked for are the fake timers' count: only frames, the page clock and Date are fake,
// so promises and timeouts run as ever.
describe("the Tabs screen's frames", () => {
  const frame = () => act(() => vi.advanceTimersByTime(16));
  const framesAsked = () => vi.getTimerCount();
  const cursor = () => screen.getByTestId("playback-cursor").style.transform;
  const hear = (scoreMs: number, playing: boolean, inMs = 0) =>
    act(() =>
      backend.emit("engine-anchor", [
        {
          ...{ source: "piece", heardAtMs: performance.timeOrigin + performance.now() + inMs, scoreMs, scale: 1, playing },
          ...{ jump: true, bpm: 0, beat: -1, onset: false, ended: false, countInBeat: 0, bar: 0 },
        },
      ]),
    );

  it("asks for none while the tab rests, keeps asking while it plays, and shows where it paused, was sought and stopped", async () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance", "Date"] });
    try {
      openRiff();
      await screen.findByRole("img", { name: "Bars 1–2" }, { timeout: 5000 });
      await waitFor(() => expect(screen.queryByText("Preparing tab…")).toBeNull());
      await waitFor(() => expect(player.tabPlayerStore.get().loadingSounds).toBe(false));
      hear(0, false);
      for (let i = 0; i < 3; i++) frame();
      expect(framesAsked()).toBe(0);
      const home = cursor();
      expect(home).toMatch(/^translate\(/);

      fireEvent.keyDown(document.body, { key: " " });
      await waitFor(() => expect(backend.callsOf("engine_play")).toHaveLength(1));
      hear(0, true, 20);
      const seen = new Set<string>();
      for (let i = 0; i < 60; i++) {
        frame();
        seen.add(cursor());
        expect(framesAsked()).toBeGreaterThan(0);
      }
      // a second of playing moves the cursor frame by frame
      expect(seen.size).toBeGreaterThan(50);

      fireEvent.keyDown(document.body, { key: " " });
      await waitFor(() => expect(backend.callsOf("engine_pause")).toHaveLength(1));
      hear(1000, false, 30);
      for (let i = 0; i < 5; i++) frame();
      expect(framesAsked()).toBe(0);
      const paused = cursor();
      expect(player.playerPosition()).toBe(1920);
      // the same place drawn afresh: the cursor shows the paused position, not one run on past it
      act(() => player.seekTo(1920));
      frame();
      expect(cursor()).toBe(paused);

      act(() => player.seekTo(3840));
      expect(framesAsked()).toBeGreaterThan(0);
      for (let i = 0; i < 3; i++) frame();
      expect([framesAsked(), cursor() === paused]).toEqual([0, false]);

      fireEvent.keyDown(document.body, { key: "Enter" });
      await waitFor(() => expect(backend.callsOf("engine_stop").length).toBeGreaterThan(0));
      hear(0, false, 10);
      for (let i = 0; i < 3; i++) frame();
      expect([framesAsked(), cursor()]).toEqual([0, home]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("opening and removing tabs", () => {
  it.each([
    ["an empty library", [], "Import tabs…"],
    ["no tab open", [tab("t1")], "Import…"],
  ])("offers the import for %s", async (_, tabs, label) => {
    backend.answers.set("library_tabs", { tabs, folders: [] });
    backend.answers.set("plugin:dialog|open", null);
    const view = renderInApp(<TabsScreen openId={null} />);
    await screen.findByRole("heading", { name: tabs.length ? "No tab open" : "Your first tab" });
    const centre = view.container.querySelector<HTMLElement>('[data-screen="tabs"]')!;
    const button = within(centre).getByRole("button", { name: label });
    expect(button.dataset.usage).toBe("tabs.import");
    await userEvent.click(button);
    await waitFor(() => expect(backend.callsOf("plugin:dialog|open")).toHaveLength(1));
  });

  it("imports from the list's header button, shows the progress, and shows an imported tab in its opened folder", async () => {
    const rock = { id: "f1", name: "Rock", createdAt: 0 };
    const imported = { ...tab("t2"), title: "Imported Song", folderId: "f1" };
    backend.answers.set("library_tabs", { tabs: [tab("t1"), imported], folders: [rock] });
    backend.answers.set("plugin:dialog|open", null);
    localStorage.setItem("quavelin.tabsColumn", JSON.stringify({ tab: "all", collapsed: ["f1"] }));
    renderInApp(<TabsScreen openId={null} />);
    const list = await screen.findByRole("complementary", { name: "Tabs" });
    const header = within(list).getByRole("button", { name: "Import…" });
    expect(header.dataset.usage).toBe("tabs.import");
    await userEvent.click(header);
    await waitFor(() => expect(backend.callsOf("plugin:dialog|open")).toHaveLength(1));
    act(() => importProgress.set({ name: "Live", done: 3, total: 50 }));
    expect(within(list).getByText("Importing “Live”… 3 of 50")).toBeTruthy();
    act(() => importProgress.set(null));
    act(() => justImportedTab.set({ id: "t2", at: 1, tab: "folders" }));
    await waitFor(() => expect(within(list).getByRole("tab", { name: "Folders" }).getAttribute("aria-selected")).toBe("true"));
    const folder = within(list).getByRole("group", { name: "Rock" });
    expect(within(folder).getByRole("button", { expanded: true })).toBeTruthy();
    expect(folder.querySelector('[data-item="t2"]')!.hasAttribute("data-fresh")).toBe(true);
    expect(justImportedTab.get()).toBeNull();
  });

  it("opens the list's remembered tab without one in the route, and remembers the tab the route shows", async () => {
    const riff = { ...tab("t1"), title: "Riff" };
    backend.answers.set("library_tabs", { tabs: [riff, { ...tab("t2"), title: "Ballad" }], folders: [] });
    backend.answers.set("library_read_tab", gp7File(song));
    backend.answers.set("packs_prepare", []);
    localStorage.setItem("quavelin.tabsColumn", JSON.stringify({ openTabId: "t1" }));
    const first = renderInApp(<TabsScreen openId={null} />);
    expect(await screen.findByRole("heading", { name: "Riff" })).toBeTruthy();
    first.unmount();
    renderInApp(<TabsScreen openId="t2" />);
    expect(await screen.findByRole("heading", { name: "Ballad" })).toBeTruthy();
    await waitFor(() => expect(JSON.parse(localStorage.getItem("quavelin.tabsColumn")!).openTabId).toBe("t2"));
  });

  it("ends the open tab's practice and closes it before deleting it", async () => {
    window.location.hash = "#/tabs/t1";
    openRiff();
    await waitFor(() => expect(backend.callsOf("engine_load")).toHaveLength(1));
    const atDelete: unknown[] = [];
    backend.answers.set("library_delete_tab", () => {
      atDelete.push(player.loadedTabId(), window.location.hash);
      return null;
    });
    await userEvent.click(screen.getByRole("button", { name: "Riff actions" }));
    await userEvent.click(await screen.findByRole("menuitem", { name: "Delete…" }));
    await userEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(backend.callsOf("library_delete_tab")).toEqual([{ id: "t1" }]));
    expect(atDelete).toEqual([null, "#/tabs"]);
    window.location.hash = "";
  });
});

describe("the Edit Tab dialog", () => {
  it("saves the trimmed title and artist, and keeps a blank title from being saved", async () => {
    const riff = { ...tab("t1"), title: "Riff", artist: "The Band" };
    backend.answers.set("library_tabs", { tabs: [riff], folders: [] });
    backend.answers.set("library_read_tab", gp7File(song));
    backend.answers.set("library_edit_tab", new Rejection("disk full"));
    renderInApp(<TabsScreen openId="t1" editing />);
    const title = await screen.findByRole("textbox", { name: "Title" });
    await userEvent.clear(title);
    await userEvent.type(title, "   ");
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.type(title, "{Enter}");
    expect(backend.callsOf("library_edit_tab")).toEqual([]);

    await userEvent.type(title, " New Riff {Enter}");
    await userEvent.type(screen.getByRole("textbox", { name: "Artist" }), " ");
    expect(await screen.findByText("Not saved: disk full")).toBeTruthy();
    expect(backend.callsOf("library_edit_tab")).toEqual([{ id: "t1", title: "New Riff", artist: "The Band" }]);
  });
});

describe("the stored tab view", () => {
  it.each([
    [null, "tab", 1],
    ['{"notation":"notes","zoom":1.26}', "notes", 1.3],
    ['{"notation":"notes","zoom":1.5}', "notes", 1],
    ['{"notation":"staff","zoom":0.7}', "tab", 0.7],
    ['{"zoom":"1.2"}', "tab", 1],
    ["[1]", "tab", 1],
    ["not json", "tab", 1],
  ])("%s reads as %s at %s", (text, notation, zoom) => {
    expect(readTabView(text)).toEqual({ notation, zoom });
  });
});

describe("folding the side columns for the score's room, by the small-window rule", () => {
  const open = { list: false, tracks: false };
  // widths of the screen beside the sidebar, for windows of 1920, 1440, 1280, 1024 and 960 px
  it.each([
    ["keeps both open with room", 1688, open, open, open],
    ["folds the tracks column first", 1208, open, open, { list: false, tracks: true }],
    ["folds both when one is not enough", 792, open, open, { list: true, tracks: true }],
    ["folds only what is open", 728, { list: true, tracks: false }, open, { list: false, tracks: true }],
    [
      "folds the list in place of a tracks column opened anyway",
      1208,
      open,
      { list: false, tracks: true },
      { list: true, tracks: false },
    ],
    ["keeps a column opened anyway even when nothing else makes room", 728, open, { list: true, tracks: true }, open],
    [
      "folds the list in place of a tracks column opened anyway at the small window",
      728,
      open,
      { list: false, tracks: true },
      { list: true, tracks: false },
    ],
  ])("%s", (_, width, railed, openedAnyway, want) => {
    const [tracks, list] = foldColumns(width, scoreMinWidth, tabColumns(railed, openedAnyway));
    expect({ list, tracks }).toEqual(want);
  });
});
