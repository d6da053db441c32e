import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, Rejection, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const query = await import("../../bridge/query");
const { TimelineSection, sectionKey } = await import("./TimelineSection");
const { forgetTimelines, timelineChange, timelineStore, timelineKeys } = await import("./store");
const { gestureResult, tickAt } = await import("./drag");
const { progressionSettings } = await import("./playerSettings");
const { openProgressionInEditor } = await import("./saved");
const { progressionById } = await import("../../theory/progressions");

const block = (chord: string, start: number, length: number) => ({ chord, bass: null, start, length });
const stored = (kind: "chords" | "scales") => JSON.parse(localStorage.getItem(timelineKeys[kind]) ?? "null") as unknown;

beforeEach(() => {
  resetBackend();
  query.resetQueryClient();
  // the keys of Windows and Linux: Ctrl is the command modifier
  query.queryClient.setQueryData(["platform"], "windows");
  localStorage.clear();
  forgetTimelines();
  backend.answers.set("library_progressions", []);
  // the page and the engine share a clock: the offset the player measures once is 0 for every test
  backend.answers.set("engine_now_ms", () => performance.timeOrigin + performance.now());
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the timeline store", () => {
  it("writes blocks, held and bars after a change, and nothing for a selection", () => {
    timelineChange("scales", { type: "change", blocks: [block("C:major", 0, 3840)], select: 0 });
    expect(stored("scales")).toEqual({ blocks: [block("C:major", 0, 3840)], held: null, bars: 4 });
    localStorage.removeItem(timelineKeys.scales);
    timelineChange("scales", { type: "select", index: null });
    expect(stored("scales")).toBeNull();
    expect(stored("chords")).toBeNull();
  });

  it("reads a broken stored value as an empty timeline of four bars", () => {
    localStorage.setItem(timelineKeys.chords, "{not json");
    expect(timelineStore("chords").get()).toMatchObject({ blocks: [], bars: 4, held: null });
  });
});

describe("opening a progression in the editor", () => {
  it.each([
    [
      "a built-in one in its key, holding none",
      { builtIn: progressionById("pop-axis")!, key: { tonic: "G", mode: "major" as const } },
      ["G:major", "D:major", "E:minor", "C:major"],
      null,
      4,
    ],
    [
      "a saved one with its readable blocks, holding it",
      {
        saved: {
          id: "p9",
          name: "Mine",
          bars: 6,
          createdAt: 0,
          chords: [block("C:major", 0, 3840), block("Q:major", 3840, 3840), block("G:major", 7680, 3840)],
        },
      },
      ["C:major", "G:major"],
      "p9",
      6,
    ],
  ])("%s", (_, source, chords, held, bars) => {
    timelineChange("chords", { type: "change", blocks: [block("A:minor", 0, 480)], select: 0 });
    openProgressionInEditor(source);
    const state = timelineStore("chords").get();
    expect([state.blocks.map((b) => b.chord), state.held, state.bars, state.selected]).toEqual([chords, held, bars, null]);
    // the opened one is an undo step of its own
    expect(state.undo.at(-1)!.blocks).toEqual([block("A:minor", 0, 480)]);
  });
});

describe("the gestures' results", () => {
  it.each([
    [100, 0, 0, 200, 1920],
    [100, 0, 200, 200, 5760],
    [50, 0, 0, 200, 960],
    [-50, 0, 0, 200, 0],
    [100000, 0, 0, 200, 61440],
  ])("a pointer at %i over a lane at %i scrolled %i with bars %i px wide is at tick %i", (x, left, scroll, width, tick) => {
    expect(tickAt(x, left, scroll, width)).toBe(tick);
  });

  it("drops a new chord only over the lane, and copies a moved block with the modifier", () => {
    const blocks = [block("G:major", 0, 3840)];
    const chord = { chord: "C:major", bass: null, name: "C" };
    expect(gestureResult({ kind: "new", chord }, blocks, 5000, false, 15360, false)).toBeNull();
    expect(gestureResult({ kind: "new", chord }, blocks, 5000, false, 15360, true)!.blocks).toHaveLength(2);
    const copied = gestureResult({ kind: "move", index: 0, grab: 1000 }, blocks, 8680, true, 15360, true)!;
    expect(copied.blocks.map((b) => b.start)).toEqual([0, 7680]);
    expect(copied.index).toBe(1);
  });
});

describe("the section's keys", () => {
  const key = (k: string, mods: Partial<KeyboardEvent> = {}) =>
    sectionKey({ key: k, shiftKey: false, metaKey: false, ctrlKey: false, altKey: false, ...mods });
  it.each([
    [" ", {}, "play"],
    ["Enter", {}, "stop"],
    ["Backspace", {}, "remove"],
    ["Delete", {}, "remove"],
    ["z", { ctrlKey: true }, "undo"],
    ["Z", { ctrlKey: true, shiftKey: true }, "redo"],
    ["c", { ctrlKey: true }, null],
    ["c", { altKey: true }, null],
    ["s", {}, "strum"],
    ["x", {}, null],
  ] as const)("%j with %j is %s", (k, mods, want) => {
    expect(key(k, mods)).toBe(want);
  });
});

describe("the timeline section", () => {
  it("disables removing the last bar at 1 and adding one at 16", async () => {
    const user = userEvent.setup({ pointerEventsCheck: 0 });
    renderInApp(<TimelineSection kind="scales" />);
    await act(async () => timelineChange("scales", { type: "bars", bars: 1 }));
    expect(screen.getByRole("button", { name: "Remove the last bar" })).toHaveProperty("disabled", true);
    expect(screen.getByTestId("timeline-bars").textContent).toBe("1 bar");
    await act(async () => timelineChange("scales", { type: "bars", bars: 16 }));
    expect(screen.getByRole("button", { name: "Add a bar" })).toHaveProperty("disabled", true);
    await user.click(screen.getByRole("button", { name: "Remove the last bar" }));
    expect(screen.getByTestId("timeline-bars").textContent).toBe("15 bars");
    expect(screen.getByText("Drag chords here")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Save…" })).toHaveProperty("disabled", true);
  });

  it("saves the timeline as a progression, holds it, and shows the notice", async () => {
    const user = userEvent.setup({ pointerEventsCheck: 0 });
    const record = { id: "p1", name: "Verse", chords: [block("C:major", 0, 3840)], bars: 4, createdAt: 1 };
    backend.answers.set("library_create_progression", () => {
      backend.answers.set("library_progressions", [record]);
      return record;
    });
    timelineChange("scales", { type: "change", blocks: [block("C:major", 0, 3840)], select: null });
    renderInApp(<TimelineSection kind="scales" />);
    await user.click(screen.getByRole("button", { name: "Save…" }));
    const field = screen.getByPlaceholderText("Progression name");
    await user.type(field, "  Verse  ");
    expect(screen.getByRole("button", { name: "Save as new" })).toHaveProperty("disabled", false);
    await user.keyboard("{Enter}");
    await waitFor(() => expect(screen.getByTestId("timeline-name").textContent).toBe("Verse"));
    expect(backend.callsOf("library_create_progression")).toEqual([
      { name: "Verse", chords: [block("C:major", 0, 3840)], bars: 4 },
    ]);
    expect(timelineStore("scales").get().held).toBe("p1");
    expect(screen.getByRole("button", { name: "Saved as progression “Verse”. Show it" })).toBeTruthy();
    // a change marks it modified, and saving under its name again updates it
    await act(async () => timelineChange("scales", { type: "bars", bars: 5 }));
    expect(screen.getByTestId("timeline-name").textContent).toBe("Verse *");
    await user.click(screen.getByRole("button", { name: "Save…" }));
    await user.click(screen.getByRole("button", { name: "Update" }));
    await waitFor(() => expect(backend.callsOf("library_update_progression")).toHaveLength(1));
    expect(backend.callsOf("library_update_progression")[0]).toMatchObject({ id: "p1", name: "Verse", bars: 5 });
  });

  it("shows a failed save in the dialog and keeps it open", async () => {
    const user = userEvent.setup({ pointerEventsCheck: 0 });
    backend.answers.set("library_create_progression", new Rejection("a chord progression out of range"));
    timelineChange("scales", { type: "change", blocks: [block("C:major", 0, 3840)], select: null });
    renderInApp(<TimelineSection kind="scales" />);
    await user.click(screen.getByRole("button", { name: "Save…" }));
    await user.type(screen.getByPlaceholderText("Progression name"), "X");
    await user.click(screen.getByRole("button", { name: "Save as new" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Not saved: a chord progression out of range");
    expect(timelineStore("scales").get().held).toBeNull();
  });

  it("removes the selected block with Backspace, undoes with Ctrl+Z and toggles the click with M", async () => {
    timelineChange("scales", { type: "change", blocks: [block("C:major", 0, 3840), block("G:major", 3840, 3840)], select: 1 });
    renderInApp(<TimelineSection kind="scales" />);
    fireEvent.keyDown(window, { key: "Backspace" });
    expect(timelineStore("scales").get().blocks).toEqual([block("C:major", 0, 3840)]);
    fireEvent.keyDown(window, { key: "z", ctrlKey: true });
    expect(timelineStore("scales").get().blocks).toHaveLength(2);
    const click = progressionSettings.get().click;
    fireEvent.keyDown(window, { key: "m" });
    expect(progressionSettings.get().click).toBe(!click);
    expect(JSON.parse(localStorage.getItem("quavelin.chordsScreen")!)).toMatchObject({ click: !click });
  });

  // The frames asked for are the fake timers' count: only frames, the page clock and Date are fake.
  it("asks for no frame while its player rests, and for one each frame while it plays", async () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance", "Date"] });
    // one frame at a time, so that React takes in each change before the next frame
    const frames = (n: number) => {
      for (let i = 0; i < n; i++) act(() => vi.advanceTimersByTime(16));
    };
    const hear = (scoreMs: number, playing: boolean) =>
      act(() =>
        backend.emit("engine-anchor", [
          {
            ...{ source: "piece", heardAtMs: performance.timeOrigin + performance.now(), scoreMs, scale: 1, playing },
            ...{ jump: true, bpm: 0, beat: -1, onset: false, ended: false, countInBeat: 0, bar: 0 },
          },
        ]),
      );
    progressionSettings.set({ ...progressionSettings.get(), countIn: false });
    timelineChange("scales", { type: "change", blocks: [block("C:major", 0, 3840)], select: null });
    renderInApp(<TimelineSection kind="scales" />);
    await waitFor(() => expect(backend.order).toContain("listen:engine-anchor"));
    hear(0, false);
    frames(3);
    expect(vi.getTimerCount()).toBe(0);
    const playhead = screen.getByTestId("playhead");

    fireEvent.keyDown(window, { key: " " });
    hear(0, true);
    frames(30);
    // the test document lays the lane out at no width: the playhead shows, and stays at 0
    expect([vi.getTimerCount() > 0, playhead.style.display]).toEqual([true, "block"]);

    fireEvent.keyDown(window, { key: " " });
    hear(1000, false);
    frames(3);
    expect([vi.getTimerCount(), playhead.style.display]).toEqual([0, "block"]);
  });
});

describe("the timeline from the keyboard", () => {
  const bar = 3840;
  const chords = () =>
    timelineStore("scales")
      .get()
      .blocks.map((b) => [b.chord, b.start]);
  const focusedBlock = () => document.activeElement?.getAttribute("aria-label");

  it("is one Tab stop; the arrows go between blocks, Alt moves one a bar, Delete removes it and the focus stays in the lane", async () => {
    const user = userEvent.setup();
    timelineChange("scales", {
      type: "change",
      blocks: [block("C:major", 0, bar), block("G:major", bar, bar), block("A:minor", 3 * bar, bar)],
      select: null,
    });
    renderInApp(<TimelineSection kind="scales" />);
    const lane = screen.getByRole("group", { name: "Chord timeline" });
    const tabbable = [...lane.querySelectorAll("[data-block-index]")].map((b) => b.getAttribute("tabindex"));
    expect(tabbable).toEqual(["0", "-1", "-1"]);
    lane.querySelector<HTMLElement>('[data-block-index="0"]')!.focus();
    await user.keyboard("{ArrowRight}");
    expect(focusedBlock()).toBe("G, bar 2");
    expect(timelineStore("scales").get().selected).toBe(1);
    // G moves a bar later, up to A
    await user.keyboard("{Alt>}{ArrowRight}{/Alt}");
    expect(chords()).toEqual([
      ["C:major", 0],
      ["G:major", 2 * bar],
      ["A:minor", 3 * bar],
    ]);
    expect(focusedBlock()).toBe("G, bar 3");
    await user.keyboard("{Alt>}{ArrowLeft}{ArrowLeft}{/Alt}");
    expect(focusedBlock()).toBe("G, bar 1");
    // a move cuts what it lands on, as a drag does; undo brings C back
    expect(chords()).toEqual([
      ["G:major", 0],
      ["A:minor", 3 * bar],
    ]);
    await user.keyboard("{Control>}z{/Control}");
    await user.keyboard("{Control>}z{/Control}");
    expect(chords()).toEqual([
      ["C:major", 0],
      ["G:major", 2 * bar],
      ["A:minor", 3 * bar],
    ]);
    lane.querySelector<HTMLElement>('[data-block-index="1"]')!.focus();
    await user.keyboard("{Delete}");
    expect(chords()).toEqual([
      ["C:major", 0],
      ["A:minor", 3 * bar],
    ]);
    // the block that took its place has the focus; after the last one, the one before
    expect(focusedBlock()).toBe("Am, bar 4");
    await user.keyboard("{Backspace}");
    expect(focusedBlock()).toBe("C, bar 1");
    await user.keyboard("{Backspace}");
    expect(chords()).toEqual([]);
    expect(document.activeElement).toBe(lane);
  });
});
