import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { renderInApp } from "../../test/render";
import { backend, Rejection, resetBackend } from "../../test/backend";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());
// jsdom lays nothing out, so it has no scrolling either
Element.prototype.scrollIntoView = () => undefined;

const { ChordsScreen } = await import("./ChordsScreen");
const { chordsScreen, patchChordsScreen, defaultChordsScreen, playerSettings } = await import("./screenState");
const { queryClient } = await import("../../bridge/query");
const { setReferenceCapo } = await import("../playback");
const { progressionPlayer, progressionToShow, timelineChange, timelineStore } = await import("../../widgets/timeline");

beforeEach(() => {
  resetBackend();
  queryClient.clear();
  backend.answers.set("library_progressions", []);
  patchChordsScreen({ ...defaultChordsScreen, marks: [...defaultChordsScreen.marks] });
  playerSettings.set({ tempo: 90, countIn: false, click: false, pattern: "bar" });
});

describe("the Chords screen", () => {
  it("switches views and keeps the view in the stored state", async () => {
    const user = userEvent.setup();
    renderInApp(<ChordsScreen />);
    expect(screen.getByRole("region", { name: "Chords" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Identify" }));
    expect(await screen.findByRole("img", { name: "The fretboard to mark" })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem("quavelin.chordsScreen")!).view).toBe("identify");
    await user.click(screen.getByRole("button", { name: "Progressions" }));
    expect(await screen.findByRole("button", { name: "Play Pop Axis" })).toBeTruthy();
  });

  it("names the chord of marked frets and hears each marked string", async () => {
    const user = userEvent.setup();
    patchChordsScreen({ view: "identify" });
    const { container } = renderInApp(<ChordsScreen />);
    expect(screen.getByText("Click the frets you hold. Quavelin names the chord.")).toBeTruthy();
    const fret = (s: number, f: number) => container.querySelector(`[data-fret="${s}:${f}"]`)!;
    for (const [s, f] of [
      [0, 0],
      [0, 0],
      [1, 3],
      [2, 2],
      [3, 0],
      [4, 1],
      [5, 0],
    ] as const)
      await user.click(fret(s, f));
    expect(chordsScreen.get().marks).toEqual(["x", 3, 2, 0, 1, 0]);
    const results = screen.getByRole("region", { name: "Results" });
    const first = within(results).getAllByRole("button")[0]!;
    expect(first.getAttribute("aria-current")).toBe("true");
    expect(first.textContent).toMatch(/^C/);
    // the strings heard one by one, numbered from the highest: A at fret 3 is string 5
    const heard = backend.callsOf("engine_audition").map((a) => a as { notes?: { key: number; string?: number }[] });
    expect(heard.some((a) => a.notes?.some((n) => n.key === 48 && n.string === 5))).toBe(true);
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(chordsScreen.get().marks).toEqual([null, null, null, null, null, null]);
  });

  it("shows the chosen progression's chart with a key menu", async () => {
    patchChordsScreen({ view: "progressions", progression: "fifties", keys: { fifties: "D major" } });
    renderInApp(<ChordsScreen />);
    const column = await screen.findByRole("complementary", { name: "Progression" });
    expect(within(column).getByRole("button", { name: "Bar 1: D" })).toBeTruthy();
    expect(within(column).getByRole("button", { name: "Bar 2: Bm" })).toBeTruthy();
    expect(within(column).getByRole("combobox", { name: "Key" }).textContent).toContain("D major");
  });

  it("names the shape behind the capo under the chord", async () => {
    patchChordsScreen({ chord: "D:major", bass: null });
    setReferenceCapo(2);
    try {
      renderInApp(<ChordsScreen />);
      const panel = screen.getByRole("complementary", { name: "Chord" });
      expect(within(panel).getByText("C shape")).toBeTruthy();
      expect(within(panel).getByRole("button", { name: "Strum D" })).toBeTruthy();
    } finally {
      setReferenceCapo(0);
    }
  });

  it("moves through the chord grid with the arrows without strumming, and through the voicings with Alt", async () => {
    const user = userEvent.setup();
    renderInApp(<ChordsScreen />);
    const { gridTiles } = await import("./ChordsView");
    const { ids } = gridTiles("beginner", "all");
    expect(ids[0]).toBe("C:major");
    await user.keyboard("{ArrowRight}");
    expect(chordsScreen.get().chord).toBe(ids[1]);
    expect(backend.callsOf("engine_audition")).toEqual([]);
    await user.keyboard("{Alt>}{ArrowRight}{/Alt}");
    const panel = screen.getByRole("complementary", { name: "Chord" });
    expect(
      within(panel)
        .getAllByRole("button", { name: /^Voicing 2 of / })[0]!
        .getAttribute("aria-current"),
    ).toBe("true");
    expect(backend.callsOf("engine_audition").length).toBe(1);
  });

  it("moves the focus and the chord shown through a focused grid with the arrows, and Enter puts a tile's chord at the next free bar", async () => {
    const user = userEvent.setup();
    timelineChange("chords", { type: "clear" });
    timelineChange("chords", {
      type: "change",
      blocks: [{ chord: "G:major", bass: null, start: 0, length: 3840 }],
      select: null,
    });
    renderInApp(<ChordsScreen />);
    const { gridTiles } = await import("./ChordsView");
    const { ids } = gridTiles("beginner", "all");
    const grid = screen.getByRole("region", { name: "Chords" });
    const tile = (id: string) => grid.querySelector<HTMLElement>(`[data-tile="${id}"]`)!;
    // the grid is one Tab stop, at the chord shown
    expect([tile(ids[0]!).tabIndex, tile(ids[1]!).tabIndex]).toEqual([0, -1]);
    await user.keyboard("{Shift}");
    act(() => tile(ids[0]!).focus());
    await user.keyboard("{ArrowRight}{ArrowRight}");
    expect(document.activeElement).toBe(tile(ids[2]!));
    expect(chordsScreen.get().chord).toBe(ids[2]);
    expect(backend.callsOf("engine_audition")).toEqual([]);
    await user.keyboard("{Enter}");
    await user.keyboard("{ArrowLeft}{Enter}");
    const placed = timelineStore("chords")
      .get()
      .blocks.map((b) => [b.chord, b.start]);
    expect(placed).toEqual([
      ["G:major", 0],
      [ids[2], 3840],
      [ids[1], 7680],
    ]);
    expect(await screen.findByRole("button", { name: /, bar 3$/ })).toBeTruthy();
  });

  it("takes the tempo, count-in and click keys in the Progressions view", async () => {
    const user = userEvent.setup();
    patchChordsScreen({ view: "progressions" });
    renderInApp(<ChordsScreen />);
    await screen.findByRole("button", { name: "Play Pop Axis" });
    await user.keyboard("{ArrowUp}");
    expect(playerSettings.get().tempo).toBe(91);
    await user.keyboard("{Shift>}{ArrowDown}{/Shift}");
    expect(playerSettings.get().tempo).toBe(86);
    await user.keyboard("cm");
    expect(playerSettings.get()).toMatchObject({ countIn: true, click: true });
    playerSettings.set({ ...playerSettings.get(), tempo: 239 });
    await user.keyboard("{Shift>}{ArrowUp}{/Shift}");
    expect(playerSettings.get().tempo).toBe(240);
    // the screen's own writes keep the transport's fields, and the other way round
    patchChordsScreen({ dots: "notes" });
    expect(JSON.parse(localStorage.getItem("quavelin.chordsScreen")!)).toMatchObject({
      dots: "notes",
      view: "progressions",
      tempo: 240,
      countIn: true,
      click: true,
    });
  });

  it.each(["Enter", " "])("selects a focused progression row with %j, and plays nothing", async (key) => {
    const user = userEvent.setup();
    patchChordsScreen({ view: "progressions" });
    renderInApp(<ChordsScreen />);
    await screen.findByRole("button", { name: "Play Pop Axis" });
    const current = [...document.querySelectorAll<HTMLElement>('[role="button"][tabindex="0"][aria-current]')];
    const row = [...document.querySelectorAll<HTMLElement>('[role="button"][tabindex="0"]')].find(
      (r) => r.querySelector('button[aria-label^="Play "]') && !current.includes(r),
    )!;
    expect(row.getAttribute("aria-current")).toBeNull();
    act(() => row.focus());
    await user.keyboard(key === " " ? " " : "{Enter}");
    expect(row.getAttribute("aria-current")).toBe("true");
    expect([...backend.callsOf("engine_play"), ...backend.callsOf("engine_play_with_count_in")]).toEqual([]);
  });

  // The screen's keys listen on the window: Enter and Space on a focused control outside the
  // screen (the sidebar) must still press that control, while the screen keeps them elsewhere.
  it.each(["chords", "progressions", "identify"] as const)(
    "leaves Enter and Space to a focused sidebar control in the %s view",
    async (view) => {
      const user = userEvent.setup();
      patchChordsScreen({ view });
      const pressed: string[] = [];
      const stop = vi.spyOn(progressionPlayer, "stop");
      try {
        renderInApp(
          <>
            <nav>
              <a href="#/tuner" onClick={(event) => (event.preventDefault(), pressed.push("link"))}>
                Tuner
              </a>
              <button type="button" onClick={() => pressed.push("button")}>
                Collapse
              </button>
            </nav>
            <main>
              <ChordsScreen />
            </main>
          </>,
        );
        await screen.findByRole("button", { name: view === "progressions" ? "Play Pop Axis" : "Identify" });
        screen.getByRole("link", { name: "Tuner" }).focus();
        await user.keyboard("{Enter}");
        screen.getByRole("button", { name: "Collapse" }).focus();
        await user.keyboard(" ");
        expect(pressed).toEqual(["link", "button"]);
        expect(stop).not.toHaveBeenCalled();
        // from the page itself Enter is still the screen's stop, where the screen has one
        (document.activeElement as HTMLElement).blur();
        await user.keyboard("{Enter}");
        expect(stop).toHaveBeenCalledTimes(view === "identify" ? 0 : 1);
      } finally {
        stop.mockRestore();
      }
    },
  );

  it("lists saved progressions first, and says when they can't be read", async () => {
    backend.answers.set("library_progressions", [
      { id: "p1", name: "Verse", chords: [{ chord: "G:major", bass: null, start: 0, length: 3840 }], bars: 2, createdAt: 1 },
    ]);
    patchChordsScreen({ view: "progressions", progression: "p1" });
    const { unmount } = renderInApp(<ChordsScreen />);
    const mine = await screen.findByRole("region", { name: "My Progressions" });
    expect(within(mine).getByRole("button", { name: "Play Verse" })).toBeTruthy();
    expect(within(mine).getByText("2 bars")).toBeTruthy();
    const column = screen.getByRole("complementary", { name: "Progression" });
    expect(within(column).queryByRole("combobox", { name: "Key" })).toBeNull();
    expect(within(column).getByRole("button", { name: "Bar 2: N.C." })).toBeTruthy();
    unmount();

    queryClient.clear();
    backend.answers.set("library_progressions", () => new Rejection("library database: disk I/O error"));
    renderInApp(<ChordsScreen />);
    expect((await screen.findByRole("alert")).textContent).toBe(
      "My Progressions can’t be read: library database: disk I/O error",
    );
  });

  it("opens a progression asked for by Show it in the Progressions view", async () => {
    backend.answers.set("library_progressions", [
      { id: "p1", name: "Verse", chords: [{ chord: "G:major", bass: null, start: 0, length: 3840 }], bars: 1, createdAt: 1 },
    ]);
    renderInApp(<ChordsScreen />);
    expect(screen.getByRole("region", { name: "Chords" })).toBeTruthy();
    act(() => progressionToShow.set({ id: "p1", at: 1 }));
    const mine = await screen.findByRole("region", { name: "My Progressions" });
    expect(within(mine).getByRole("button", { name: "Play Verse" }).closest("[aria-current]")).toBeTruthy();
    expect(chordsScreen.get()).toMatchObject({ view: "progressions", progression: "p1" });
    expect(progressionToShow.get()).toBeNull();
    // the timeline's one player is given the progression shown
    const wanted = progressionPlayer.wanted() as { spans: { chord: { id: string } }[] } | null;
    expect(wanted?.spans.map((s) => s.chord.id)).toEqual(["G:major"]);
  });

  it.each([
    ["the selected one selects its next neighbour", "p2", "p3"],
    ["the selected last one selects the one before", "p3", "p2"],
    ["another one keeps the selection", "p1", "p2"],
  ])("deleting %s", async (_, deleted, expected) => {
    const row = (id: string, name: string) => ({
      id,
      name,
      chords: [{ chord: "G:major", bass: null, start: 0, length: 3840 }],
      bars: 1,
      createdAt: 1,
    });
    let list = [row("p1", "One"), row("p2", "Two"), row("p3", "Three")];
    backend.answers.set("library_progressions", () => list);
    backend.answers.set("library_delete_progression", () => {
      list = list.filter((p) => p.id !== deleted);
      return null;
    });
    patchChordsScreen({ view: "progressions", progression: deleted === "p1" ? "p2" : deleted });
    const user = userEvent.setup();
    renderInApp(<ChordsScreen />);
    const name = list.find((p) => p.id === deleted)!.name;
    const button = await screen.findByRole("button", { name: `Play ${name}` });
    await user.pointer({ keys: "[MouseRight]", target: button });
    await user.click(await screen.findByRole("menuitem", { name: "Delete…" }));
    await user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: `Play ${name}` })).toBeNull());
    await waitFor(() => expect(chordsScreen.get().progression).toBe(expected));
  });
});
