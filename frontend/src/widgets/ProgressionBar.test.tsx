import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { ProgressionBar } = await import("./ProgressionBar");
const { createProgressionPlayer } = await import("../features/playback");
const { chooseReferenceSound, referenceSoundKey } = await import("../features/playback");
const { createStore } = await import("../services/store");
const { chordEntryById } = await import("../theory/chordCatalogue");
const { defaultTuning } = await import("../theory/tunings");
const { resetQueryClient } = await import("../bridge/query");

type Piece = { events: number[][] };
const loads = () => backend.callsOf("engine_load").map((c) => c.piece as Piece);
const noteOns = (piece: Piece) => piece.events.filter((e) => e[1] === 144).map((e) => e[0]);
const programs = (piece: Piece) => [...new Set(piece.events.filter((e) => e[1] === 192).map((e) => e[3]))];

let close = () => undefined as void;
beforeEach(() => {
  resetBackend();
  resetQueryClient();
  chooseReferenceSound("file");
});
afterEach(() => close());

function openBar(playable = true) {
  const settings = createStore({ tempo: 120, countIn: false, click: false, pattern: "bar" as const });
  const player = createProgressionPlayer(settings.get, () => defaultTuning);
  const progression = {
    spans: [
      { start: 0, length: 3840, chord: chordEntryById("E:5")! },
      { start: 3840, length: 3840, chord: chordEntryById("A:5")! },
    ],
    endTick: 7680,
  };
  close = player.open(
    () => progression,
    () => null,
  );
  renderInApp(<ProgressionBar player={player} settings={settings} playable={playable} />);
  return { settings, player, user: userEvent.setup({ pointerEventsCheck: 0 }) };
}

describe("the progression player's bar", () => {
  it("loads the progression with the reference sound on the string channels, and plays and stops it", async () => {
    const { user } = openBar();
    await waitFor(() => expect(loads()).toHaveLength(1));
    expect(programs(loads()[0]!)).toEqual([27]);
    await waitFor(() => expect(backend.callsOf("engine_set_audible_channels")).toEqual([{ channels: [0, 1, 2, 3, 4, 5] }]));
    expect(backend.callsOf("engine_set_channel_gain")).toHaveLength(6);

    await user.click(screen.getByRole("button", { name: "Play" }));
    await waitFor(() => expect(backend.callsOf("engine_play")).toHaveLength(1));
    await user.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(backend.callsOf("engine_stop")).toEqual([{ toTick: 0 }]));
    expect(screen.getByRole("button", { name: "Play" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop" }).hasAttribute("disabled")).toBe(true);
  });

  it("keeps Play disabled with nothing to play", () => {
    openBar(false);
    expect(screen.getByRole("button", { name: "Play" }).hasAttribute("disabled")).toBe(true);
  });

  it("sends the click and the tempo as they change, and rebuilds the piece for a new pattern", async () => {
    const { user, settings } = openBar();
    await waitFor(() => expect(loads()).toHaveLength(1));
    expect(noteOns(loads()[0]!)).toEqual([0, 48, 96, 3840, 3888, 3936]);

    await user.click(screen.getByRole("button", { name: "Click" }));
    expect(settings.get().click).toBe(true);
    await waitFor(() => expect(backend.callsOf("engine_set_click").at(-1)).toEqual({ on: true }));

    await user.click(screen.getByRole("button", { name: /Tempo/ }));
    const field = await screen.findByRole("textbox", { name: "Tempo in BPM" });
    await user.clear(field);
    await user.type(field, "90{Enter}");
    expect(settings.get().tempo).toBe(90);
    await waitFor(() => expect(backend.callsOf("engine_set_speed").at(-1)).toEqual({ scale: 0.75 }));
    await user.keyboard("{Escape}");

    await user.click(screen.getByRole("button", { name: "Pattern: Strum once per chord" }));
    await user.click(await screen.findByRole("menuitemradio", { name: "Arpeggio, note by note" }));
    expect(settings.get().pattern).toBe("arpeggio");
    await waitFor(() => expect(loads()).toHaveLength(2));
    expect(noteOns(loads()[1]!).slice(0, 4)).toEqual([0, 480, 960, 1440]);
  });

  it("chooses the reference sound from its Sound menu and plays the progression with it", async () => {
    const { user } = openBar();
    await waitFor(() => expect(loads()).toHaveLength(1));
    const button = screen.getByRole("button", { name: "Sound" });
    expect(button.querySelector("[data-sound-kind]")?.getAttribute("data-sound-kind")).toBe("guitar");
    await user.click(button);
    // without packs: the acoustic guitar and the General-MIDI programs, the tab's own sound unmarked
    const acoustic = await screen.findByRole("menuitemradio", { name: "Acoustic" });
    expect(acoustic.getAttribute("data-usage")).toBe("transport.sound");
    expect(screen.getByRole("menuitem", { name: "General MIDI" })).toBeTruthy();
    await user.click(acoustic);
    expect(JSON.parse(window.localStorage.getItem(referenceSoundKey)!)).toEqual({ program: 25 });
    await waitFor(() => expect(loads()).toHaveLength(2));
    expect(programs(loads()[1]!)).toEqual([25]);
  });
});
