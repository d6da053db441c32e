import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { TunerState } from "../../bridge/records";
import { backend, Rejection, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { TunerScreen } = await import("./TunerScreen");
const { tunerStateStore } = await import("./session");
const { tuningsColumn } = await import("./TuningsColumn");
const { resetQueryClient } = await import("../../bridge/query");
const { platformKey, readPlatform } = await import("../../services/platform");

const desk = { id: "pulse:desk", name: "Desk Mic" };
const usb = { id: "pulse:usb", name: "USB Interface" };
const state: TunerState = { access: "allowed", devices: [desk, usb], chosen: null, heard: desk, missing: null, failed: false };

beforeEach(() => {
  resetBackend();
  // the desktop build runs on Linux
  resetQueryClient().setQueryData(platformKey, readPlatform("linux"));
  tunerStateStore.set(null);
  tuningsColumn.set(false);
  backend.answers.set("library_tunings", []);
});

async function showScreen(start: TunerState) {
  backend.answers.set("tuner_start", start);
  renderInApp(<TunerScreen />);
  await waitFor(() => expect(tunerStateStore.get()).toEqual(start));
}

describe("the tuner screen", () => {
  it("explains a denied microphone for Linux and opens the settings from its button", async () => {
    await showScreen({ ...state, access: "denied", heard: null });
    expect(screen.getByText("Quavelin can’t hear your guitar")).toBeTruthy();
    expect(screen.getByText("Allow the microphone for Quavelin in your system’s sound or privacy settings.")).toBeTruthy();
    backend.answers.set("tuner_open_settings", new Rejection("no settings application (os error 2)"));
    await userEvent.click(screen.getByRole("button", { name: "Open Settings" }));
    await waitFor(() => expect(backend.callsOf("tuner_open_settings")).toEqual([{}]));
    await waitFor(() => expect(backend.callsOf("plugin:log|log").map((c) => c.location)).toContain("the tuner"));
  });

  it.each([
    [{ ...state, devices: [], heard: null }, "No audio input", "Connect a microphone or an audio interface."],
    [{ ...state, heard: null, failed: true }, "The input could not be opened", "Choose another under Input."],
  ])("shows a panel in place of the meter when it can't listen", async (given, headline, line) => {
    await showScreen(given);
    expect(screen.getByText(headline)).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
    expect(document.querySelector("[data-tuner-meter]")).toBeNull();
    expect(screen.getByRole("combobox", { name: "Input" })).toBeTruthy();
  });

  it("names the input it hears and sends a choice with its usage event, taking the answer as the state", async () => {
    await showScreen(state);
    const picker = screen.getByRole("combobox", { name: "Input" });
    expect(picker.textContent).toBe("Desk Mic");
    const answer = { ...state, chosen: usb, heard: usb };
    backend.answers.set("tuner_choose_input", answer);
    await userEvent.click(picker);
    await userEvent.click(await screen.findByRole("option", { name: "USB Interface" }));
    await waitFor(() => expect(tunerStateStore.get()).toEqual(answer));
    expect(backend.callsOf("tuner_choose_input")).toEqual([{ id: "pulse:usb" }]);
    expect(backend.callsOf("usage_event").map((c) => c.props)).toContainEqual({
      control: "audio.input",
      by: "button",
      option: "chosen",
      device: "USB Interface",
    });
    await waitFor(() => expect(picker.textContent).toBe("USB Interface"));
  });

  it("opens a railed tunings column and focuses its search on the search shortcut, and Escape leaves an empty field", async () => {
    tuningsColumn.set(true);
    await showScreen(state);
    expect(screen.queryByRole("searchbox", { name: "Search tunings" })).toBeNull();
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true }));
    });
    const search = await screen.findByRole("searchbox", { name: "Search tunings" });
    await waitFor(() => expect(document.activeElement).toBe(search));
    expect(JSON.parse(window.localStorage.getItem("quavelin.tuningsColumn")!)).toEqual({ railed: false });

    await userEvent.type(search, "dadgad");
    const found = screen.getByRole("list", { name: "Tunings found" });
    expect(found.textContent).toContain("DADGAD");
    await userEvent.clear(search);
    await userEvent.type(search, "zzzz ");
    expect(screen.getByText("No tunings match “zzzz”.")).toBeTruthy();
    await userEvent.clear(search);
    await userEvent.keyboard("{Escape}");
    expect(document.activeElement).not.toBe(search);
  });

  it("lists the user's tunings first, with their notes lowest string first", async () => {
    backend.answers.set("library_tunings", [
      {
        id: "custom-1",
        name: "Open Eb",
        instrument: "guitar",
        strings: [39, 46, 51, 55, 58, 63],
        short: null,
        flats: true,
        createdAt: 1,
      },
    ]);
    await showScreen(state);
    const mine = await screen.findByRole("region", { name: "My Tunings" });
    expect(mine.textContent).toBe("My TuningsOpen EbEb Bb Eb G Bb Eb");
  });

  it("draws the heard note on the next display frame, with the needle upright and in tune, empties two seconds after it ended, and asks for no frame while empty", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    const frame = (now: number) => act(() => frames.shift()!(now));
    try {
      await showScreen(state);
      const meter = document.querySelector("[data-tuner-meter]")!;
      const text = (what: string) => meter.querySelector(what)!.textContent;
      vi.spyOn(performance, "now").mockReturnValue(1000);
      act(() => backend.emit("tuner-reading", { hz: 440 }));
      frame(1000);
      expect([meter.getAttribute("data-shown"), meter.getAttribute("data-tune")]).toEqual(["live", "in"]);
      expect([text("[data-note-letter]"), text("[data-frequency]"), text("[data-cents]")]).toEqual(["A", "Hz 440", "0 Cents"]);
      expect(meter.querySelector("[data-needle]")!.getAttribute("transform")).toBe("rotate(0.00 190 208)");
      act(() => backend.emit("tuner-reading", null));
      frame(1500);
      expect([meter.getAttribute("data-shown"), meter.getAttribute("data-tune")]).toEqual(["held", "off"]);
      frame(3000);
      expect(meter.getAttribute("data-shown")).toBe("empty");
      expect(meter.querySelector("[data-needle]")!.hasAttribute("transform")).toBe(false);
      expect(text("[data-frequency]")).toBe("Hz \u2013");
      // an empty meter rests until the next reading, and silence after silence wakes nothing
      expect(frames).toHaveLength(0);
      act(() => backend.emit("tuner-reading", null));
      expect(frames).toHaveLength(0);
      act(() => backend.emit("tuner-reading", { hz: 220 }));
      expect(frames).toHaveLength(1);
      frame(3100);
      expect([meter.getAttribute("data-shown"), text("[data-frequency]")]).toEqual(["live", "Hz 220"]);
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });
});
