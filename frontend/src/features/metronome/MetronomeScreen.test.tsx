import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Preset } from "../../bridge/records";
import { backend, Rejection, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { MetronomeScreen } = await import("./MetronomeScreen");
const { metronomeSettings, resetMetronomeForTests } = await import("./metronome");
const { resetQueryClient } = await import("../../bridge/query");
const { metronomeDefaults } = await import("../playback");

const warmUp: Preset = {
  id: "p1",
  folderId: null,
  name: "Warm-up",
  bpm: 140,
  beats: 3,
  accents: [true, false, false],
  subdivision: "eighth",
  sound: "click",
  rampOn: false,
  ramp: { start: 80, target: 120, increase: 4, every: 4 },
  countIn: false,
  favorite: false,
  createdAt: 1,
  lastPlayedAt: null,
};

const pageNow = () => performance.timeOrigin + performance.now();

function anchor(more: Record<string, unknown>) {
  return {
    source: "metronome",
    heardAtMs: pageNow(),
    scoreMs: 0,
    scale: 1,
    playing: true,
    jump: false,
    bpm: 100,
    beat: 0,
    onset: true,
    ended: false,
    countInBeat: 0,
    bar: 0,
    ...more,
  };
}

const frames = (n = 3) =>
  act(async () => {
    for (let i = 0; i < n; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  });

beforeEach(() => {
  localStorage.clear();
  resetBackend();
  resetQueryClient();
  resetMetronomeForTests();
  backend.answers.set("engine_now_ms", () => pageNow());
  backend.answers.set("library_presets", () => ({ presets: [warmUp], folders: [] }));
});

async function showScreen() {
  const shown = renderInApp(<MetronomeScreen />);
  await screen.findByText("Warm-up");
  await waitFor(() => expect(backend.order).toContain("listen:engine-anchor"));
  return shown;
}

describe("the metronome screen", () => {
  it("starts with the screen's settings, ignores anchors from before the start, and updates while running", async () => {
    localStorage.setItem("quavelin.metronome", JSON.stringify({ ...metronomeDefaults, countIn: false, skipPercent: 10 }));
    resetMetronomeForTests();
    await showScreen();
    expect(backend.callsOf("engine_set_click_gain")).toEqual([{ gain: 1 }]);
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(backend.callsOf("metronome_start")).toEqual([
      {
        settings: {
          bpm: 100,
          beats: 4,
          accents: [true, false, false, false],
          subdivision: "none",
          sound: "click",
          skipPercent: 10,
          ramp: null,
          countIn: false,
        },
      },
    ]);
    // a report left from before the start says it is stopped: it must not stop the screen
    act(() => backend.emit("engine-anchor", [anchor({ playing: false, scoreMs: 5000 })]));
    await frames();
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
    act(() => backend.emit("engine-anchor", [anchor({ jump: true, beat: 2 })]));
    await frames();
    expect(document.querySelector("[data-beat='2']")?.hasAttribute("data-current")).toBe(true);

    await userEvent.click(screen.getByText("Rock · Straight Eighths"));
    expect(backend.callsOf("metronome_update")).toEqual([
      { settings: expect.objectContaining({ sound: "rock-straight-eighths" }) },
    ]);
    expect(backend.callsOf("metronome_start")).toHaveLength(1);

    // a preset opened while running starts afresh, keeping the skip percentage
    await userEvent.click(screen.getByText("Warm-up"));
    expect(backend.callsOf("metronome_start")).toHaveLength(2);
    expect(backend.callsOf("metronome_start")[1]!.settings).toMatchObject({ bpm: 140, beats: 3, skipPercent: 10 });
    expect(backend.callsOf("library_mark_preset_played")).toEqual([{ id: "p1" }]);

    // the engine reports it stopped: the screen follows
    act(() => backend.emit("engine-anchor", [anchor({ jump: true })]));
    act(() => backend.emit("engine-anchor", [anchor({ playing: false, scoreMs: 1000 })]));
    await frames();
    expect(screen.getByRole("button", { name: "Play" })).toBeTruthy();
  });

  it("goes back to stopped when the start fails, and stops a count-in when the screen is left", async () => {
    backend.answers.set("metronome_start", new Rejection("no audio output"));
    const shown = await showScreen();
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Play" })).toBeTruthy());

    backend.answers.delete("metronome_start");
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    act(() => backend.emit("engine-anchor", [anchor({ jump: true, scoreMs: -1800, beat: 0 })]));
    await frames();
    expect(screen.getByTestId("count-in").textContent).toBe("1");
    shown.unmount();
    expect(backend.callsOf("metronome_stop")).toEqual([{}]);
  });

  it("updates the active preset under its own name and saves any other name as a new one", async () => {
    backend.answers.set("library_update_preset", null);
    backend.answers.set("library_save_preset", (args: Record<string, unknown>) => ({ ...warmUp, id: "p2", name: args.name }));
    await showScreen();
    await userEvent.click(screen.getByText("Warm-up"));
    expect(screen.getByText("Warm-up").textContent).toBe("Warm-up"); // not edited
    await userEvent.click(screen.getByRole("button", { name: "More beats" }));
    await waitFor(() => expect(screen.getByText("Warm-up *")).toBeTruthy());

    await userEvent.click(screen.getByRole("button", { name: "Save preset" }));
    const field = screen.getByRole("textbox", { name: "Name" });
    expect((field as HTMLInputElement).value).toBe("Warm-up");
    await userEvent.type(field, "   ");
    expect(screen.getByRole("button", { name: "Update" })).toBeTruthy();
    await userEvent.type(field, "{Enter}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(backend.callsOf("library_update_preset")).toEqual([{ id: "p1", settings: expect.objectContaining({ beats: 4 }) }]);
    expect(backend.callsOf("usage_event")).toContainEqual(
      expect.objectContaining({ props: { control: "metronome.preset.save.confirm", by: "shortcut", option: "yes" } }),
    );

    await userEvent.click(screen.getByRole("button", { name: "Save preset" }));
    await userEvent.clear(screen.getByRole("textbox", { name: "Name" }));
    expect((screen.getByRole("button", { name: "Save as new" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.type(screen.getByRole("textbox", { name: "Name" }), "Fast");
    backend.answers.set("library_save_preset", new Rejection("library database: disk I/O error"));
    await userEvent.click(screen.getByRole("button", { name: "Save as new" }));
    expect(await screen.findByText("Not saved: library database: disk I/O error")).toBeTruthy();
    backend.answers.set("library_save_preset", (args: Record<string, unknown>) => ({ ...warmUp, id: "p2", name: args.name }));
    await userEvent.click(screen.getByRole("button", { name: "Save as new" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(backend.callsOf("library_save_preset").at(-1)).toEqual({
      name: "Fast",
      settings: expect.objectContaining({ beats: 4, bpm: 140 }),
    });
  });

  it("leaves Space on a focused sidebar button to that button, and takes it from the page", async () => {
    const user = userEvent.setup();
    let pressed = 0;
    renderInApp(
      <>
        <nav>
          <button type="button" onClick={() => (pressed += 1)}>
            Collapse
          </button>
        </nav>
        <main>
          <MetronomeScreen />
        </main>
      </>,
    );
    await screen.findByText("Warm-up");
    screen.getByRole("button", { name: "Collapse" }).focus();
    await user.keyboard(" ");
    expect([pressed, backend.callsOf("metronome_start").length]).toEqual([1, 0]);
    (document.activeElement as HTMLElement).blur();
    await user.keyboard(" ");
    await waitFor(() => expect(backend.callsOf("metronome_start")).toHaveLength(1));
    expect(pressed).toBe(1);
  });

  it("steps the tempo with the arrows, records it once on release, and leaves them alone while the ramp is on", async () => {
    await showScreen();
    fireEvent.keyDown(window, { key: "ArrowUp" });
    fireEvent.keyDown(window, { key: "ArrowUp", repeat: true });
    expect(metronomeSettings.get().bpm).toBe(101);
    fireEvent.keyUp(window, { key: "ArrowUp" });
    fireEvent.keyDown(window, { key: "ArrowDown", shiftKey: true });
    fireEvent.keyUp(window, { key: "ArrowDown", shiftKey: true });
    expect(metronomeSettings.get().bpm).toBe(96);
    const tempoUses = () =>
      backend
        .callsOf("usage_event")
        .map((call) => call.props as Record<string, unknown>)
        .filter((props) => props.control === "tempo.number");
    expect(tempoUses()).toEqual([
      { control: "tempo.number", by: "shortcut", value: 101 },
      { control: "tempo.number", by: "shortcut", value: 96 },
    ]);

    fireEvent.keyDown(window, { key: "c" });
    expect(metronomeSettings.get().countIn).toBe(false);
    await userEvent.click(screen.getByRole("switch"));
    expect(metronomeSettings.get().rampOn).toBe(true);
    fireEvent.keyDown(window, { key: "ArrowUp" });
    fireEvent.keyDown(window, { key: "t" });
    expect(metronomeSettings.get().bpm).toBe(96);
    expect(screen.getByRole("heading", { name: "Tempo ramp settings" })).toBeTruthy();
    expect(screen.queryByText("tap tempo")).toBeNull();
  });

  it("taps with Enter and Space on the focused Tap button, each timed at its press, and Space plays again after a click", async () => {
    const user = userEvent.setup();
    renderInApp(
      <main>
        <MetronomeScreen />
      </main>,
    );
    await screen.findByText("Warm-up");
    let clock = 10_000;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    const tap = screen.getByRole("button", { name: "Tap tempo" });
    for (let i = 0; i < 60 && document.activeElement !== tap; i++) await user.tab();
    // Space clicks when let go: the tap is timed at its press, 500 ms after the one before
    await user.keyboard("{Enter}");
    clock += 500;
    await user.keyboard("{Enter}");
    clock += 500;
    await user.keyboard("[Space>]");
    clock += 300;
    await user.keyboard("[/Space]");
    expect(metronomeSettings.get().bpm).toBe(120);
    // a held Enter is one tap: counted, its repeats would give 240
    clock += 200;
    await user.keyboard("{Enter>4/}");
    expect(metronomeSettings.get().bpm).toBe(120);
    expect(backend.callsOf("metronome_start")).toEqual([]);
    // the T key taps too
    clock += 500;
    await user.keyboard("t");
    expect(metronomeSettings.get().bpm).toBe(120);

    // a pointer press taps once (not again on its click), and Space then goes to the screen
    clock += 250;
    await user.click(tap);
    expect(metronomeSettings.get().bpm).toBe(133);
    vi.restoreAllMocks();
    await user.keyboard(" ");
    await waitFor(() => expect(backend.callsOf("metronome_start")).toHaveLength(1));
    expect(metronomeSettings.get().bpm).toBe(133);
  });

  it("keeps stepping a held arrow while stopped, and takes the steps due at the release", async () => {
    await showScreen();
    fireEvent.keyDown(window, { key: "ArrowUp" });
    // past the pause the frames step on, though nothing plays
    await waitFor(() => expect(metronomeSettings.get().bpm).toBeGreaterThan(101), { timeout: 5000 });
    fireEvent.keyUp(window, { key: "ArrowUp" });
    const reached = metronomeSettings.get().bpm;
    await frames();
    expect(metronomeSettings.get().bpm).toBe(reached);

    // the release counts the hold to its own moment, whatever frames ran
    const { beginHold, endHold } = await import("./metronome");
    const from = metronomeSettings.get().bpm;
    beginHold("ArrowDown", -1, 1000);
    expect(endHold("ArrowDown", 2500)).toBe(true);
    expect(metronomeSettings.get().bpm).toBe(from - 19);
  });

  it("shows the stopwatch reset at once while stopped", async () => {
    await showScreen();
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    act(() => backend.emit("engine-anchor", [anchor({ jump: true, heardAtMs: pageNow() - 3200 })]));
    await frames();
    await userEvent.click(screen.getByRole("button", { name: "Stop" }));
    await frames();
    expect(screen.getByTestId("stopwatch").textContent).toBe("00:03");
    await userEvent.click(screen.getByRole("button", { name: "Reset stopwatch" }));
    expect(screen.getByTestId("stopwatch").textContent).toBe("00:00");
    expect((screen.getByRole("button", { name: "Reset stopwatch" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
