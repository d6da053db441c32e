import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, Rejection, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { SettingsDialog, chosenLatency, deviceEntries, latencyEntries } = await import("./SettingsDialog");
const { latencyText } = await import("../../services/audioOutput");
const { resetQueryClient } = await import("../../bridge/query");
const { resetLogFold } = await import("../../services/log");

const headphones = { id: "pulse:usb", name: "USB Headphones" };
const status = {
  devices: [{ id: "pulse:builtin", name: "Built-in Audio" }],
  chosen: headphones,
  missing: headphones,
  sampleRate: 48000,
  bufferFrames: 256,
  bufferChoices: [128, 256, 512],
};

beforeEach(() => {
  resetBackend();
  resetQueryClient();
  resetLogFold();
  chosenLatency.set(null);
  backend.answers.set("audio_output", status);
  backend.answers.set("packs_index", []);
  backend.answers.set("sharing_state", { available: true, asked: true, errorReports: false, usageStatistics: true });
});

describe("latency texts", () => {
  it.each([
    [256, 48000, "256 samples · 5.3 ms"],
    [128, 44100, "128 samples · 2.9 ms"],
    [512, 0, "512 samples · 0.0 ms"],
    [512, -1, "512 samples · 0.0 ms"],
  ])("%i frames at %i Hz read %s", (frames, rate, text) => {
    expect(latencyText(frames, rate)).toBe(text);
  });

  it.each([
    [{ bufferChoices: [], bufferFrames: null }, ["Set by the system"]],
    [{ bufferChoices: [], bufferFrames: 256 }, ["256 samples · 5.3 ms"]],
    [{ bufferChoices: [512, 128], bufferFrames: 128 }, ["512 samples · 10.7 ms", "128 samples · 2.7 ms"]],
    // a size the device runs although it offers others is listed in the same form
    [
      { bufferChoices: [256, 512, 1024], bufferFrames: 661, sampleRate: 44100 },
      ["256 samples · 5.8 ms", "512 samples · 11.6 ms", "1024 samples · 23.2 ms", "661 samples · 15.0 ms"],
    ],
  ])("entries for %j", (part, labels) => {
    expect(latencyEntries({ ...status, ...part }).map((entry) => entry.label)).toEqual(labels);
  });
});

describe("device entries", () => {
  it("list a saved device that is unplugged once, as not connected", () => {
    expect(deviceEntries(status).map((entry) => entry.label)).toEqual([
      "System default",
      "Built-in Audio",
      "USB Headphones (not connected)",
    ]);
    expect(deviceEntries({ ...status, devices: [...status.devices, headphones] }).map((e) => e.label)).toEqual([
      "System default",
      "Built-in Audio",
      "USB Headphones",
    ]);
  });
});

describe("the settings dialog", () => {
  it("shows its sections in order with the stored choices", async () => {
    renderInApp(<SettingsDialog open onOpenChange={() => undefined} />);
    const dialog = await screen.findByRole("dialog", { name: "Settings" });
    await within(dialog).findByText("USB Headphones (not connected)");
    await waitFor(() =>
      expect(
        within(dialog)
          .getAllByRole("heading", { level: 3 })
          .map((h) => h.textContent),
      ).toEqual(["Audio", "Keyboard", "Privacy", "About"]),
    );
    expect(within(dialog).getByText("256 samples · 5.3 ms")).toBeTruthy();
    expect(within(dialog).getByRole("switch", { name: "Send usage statistics" }).getAttribute("aria-checked")).toBe("true");
    expect(within(dialog).getByRole("switch", { name: "Show keyboard shortcuts" }).getAttribute("aria-checked")).toBe("true");
    expect(backend.callsOf("packs_index")).toHaveLength(1);
  });

  it("sends System default as a null device and records the choice", async () => {
    const user = userEvent.setup();
    backend.answers.set("audio_choose_device", { ...status, chosen: null, missing: null });
    renderInApp(<SettingsDialog open onOpenChange={() => undefined} />);
    const trigger = await screen.findByRole("combobox", { name: "Output device" });
    await waitFor(() => expect(trigger.textContent).toContain("USB Headphones (not connected)"));
    await user.click(trigger);
    await user.click(await screen.findByRole("option", { name: "System default" }));
    await waitFor(() => expect(backend.callsOf("audio_choose_device")).toEqual([{ device: null }]));
    expect(backend.callsOf("usage_event").map((c) => c.props)).toContainEqual({
      control: "settings.output",
      by: "button",
      option: "default",
    });
    await waitFor(() => expect(trigger.textContent).toContain("System default"));
  });

  it("shows a failed choice under the audio box and keeps the last good status", async () => {
    const user = userEvent.setup();
    backend.answers.set("audio_choose_latency", new Rejection("the engine's queue is full"));
    renderInApp(<SettingsDialog open onOpenChange={() => undefined} />);
    const trigger = await screen.findByRole("combobox", { name: "Latency" });
    await waitFor(() => expect(trigger.textContent).toContain("256 samples"));
    await user.click(trigger);
    await user.click(await screen.findByRole("option", { name: "512 samples · 10.7 ms" }));
    expect(await screen.findByText("the engine's queue is full")).toBeTruthy();
    expect(backend.callsOf("audio_choose_latency")).toEqual([{ bufferFrames: 512 }]);
    expect(trigger.textContent).toContain("256 samples");
  });

  it("names a buffer the device runs outside its offers, and the choice beside it when they differ", async () => {
    const user = userEvent.setup();
    const odd = { ...status, sampleRate: 44100, bufferFrames: 661, bufferChoices: [256, 512, 1024] };
    backend.answers.set("audio_output", odd);
    backend.answers.set("audio_choose_latency", { ...odd, bufferFrames: 192 });
    renderInApp(<SettingsDialog open onOpenChange={() => undefined} />);
    const trigger = await screen.findByRole("combobox", { name: "Latency" });
    await waitFor(() => expect(trigger.textContent).toBe("661 samples · 15.0 ms"));
    expect(document.querySelector('[data-note="Latency"]')).toBeNull();
    await user.click(trigger);
    await user.click(await screen.findByRole("option", { name: "256 samples · 5.8 ms" }));
    await waitFor(() => expect(trigger.textContent).toBe("192 samples · 4.4 ms"));
    expect(document.querySelector('[data-note="Latency"]')?.textContent).toBe(
      "Chosen: 256 samples · 5.8 ms; the device runs 192 samples · 4.4 ms",
    );
  });

  it("gives the focus to the first control once the audio rows arrive after the dialog opened", async () => {
    let answer: (value: unknown) => void = () => undefined;
    backend.answers.set("audio_output", () => new Promise((resolve) => (answer = resolve)));
    renderInApp(<SettingsDialog open onOpenChange={() => undefined} />);
    const keys = await screen.findByRole("switch", { name: "Show keyboard shortcuts" });
    await waitFor(() => expect(document.activeElement).toBe(keys));
    answer(status);
    const device = await screen.findByRole("combobox", { name: "Output device" });
    await waitFor(() => expect(document.activeElement).toBe(device));
  });

  it("leaves the focus where the person moved it before the audio rows arrived", async () => {
    const user = userEvent.setup();
    let answer: (value: unknown) => void = () => undefined;
    backend.answers.set("audio_output", () => new Promise((resolve) => (answer = resolve)));
    renderInApp(<SettingsDialog open onOpenChange={() => undefined} />);
    const keys = await screen.findByRole("switch", { name: "Show keyboard shortcuts" });
    await waitFor(() => expect(document.activeElement).toBe(keys));
    await user.tab();
    const moved = document.activeElement;
    expect(moved).not.toBe(keys);
    answer(status);
    await screen.findByRole("combobox", { name: "Output device" });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(document.activeElement).toBe(moved);
  });

  it("disables the latency list when there is nothing to choose", async () => {
    backend.answers.set("audio_output", { ...status, bufferChoices: [], bufferFrames: null });
    renderInApp(<SettingsDialog open onOpenChange={() => undefined} />);
    const trigger = await screen.findByRole("combobox", { name: "Latency" });
    await waitFor(() => expect(trigger.textContent).toContain("Set by the system"));
    expect(trigger.hasAttribute("data-disabled") || (trigger as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows a status that can't be fetched in place of the device list", async () => {
    backend.answers.set("audio_output", new Rejection("no audio output"));
    renderInApp(<SettingsDialog open onOpenChange={() => undefined} />);
    expect(await screen.findByText("no audio output")).toBeTruthy();
    expect(screen.queryByRole("combobox", { name: "Output device" })).toBeNull();
  });

  it.each([
    ["answers nothing", null],
    ["fails", new Rejection("Command sharing_state not found")],
  ])("has no Privacy section when the sharing state %s", async (_, answer) => {
    backend.answers.set("sharing_state", answer);
    renderInApp(<SettingsDialog open onOpenChange={() => undefined} />);
    await screen.findByRole("heading", { name: "About" });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.queryByRole("heading", { name: "Privacy" })).toBeNull();
  });

  it("sends a privacy switch's answer alone", async () => {
    const user = userEvent.setup();
    backend.answers.set("sharing_answer", { available: true, asked: true, errorReports: true, usageStatistics: true });
    renderInApp(<SettingsDialog open onOpenChange={() => undefined} />);
    const reports = await screen.findByRole("switch", { name: "Send error reports" });
    expect(reports.getAttribute("data-usage-option")).toBe("on");
    await user.click(reports);
    await waitFor(() => expect(backend.callsOf("sharing_answer")).toEqual([{ errorReports: true }]));
    await waitFor(() => expect(reports.getAttribute("aria-checked")).toBe("true"));
  });

  it("closes and moves to the licences page from About", async () => {
    const user = userEvent.setup();
    const onOpenChange = vi.fn();
    renderInApp(<SettingsDialog open onOpenChange={onOpenChange} />);
    await user.click(await screen.findByRole("button", { name: "Show" }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(window.location.hash).toBe("#/licences");
  });
});
