// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const {
  idOption,
  startUsageCapture,
  keyOption,
  onOff,
  packRef,
  recordAdded,
  recordDevicePick,
  recordImported,
  recordPlayed,
  recordRated,
  recordRoutine,
  recordControlUse,
  enterScreen,
  retuneProps,
  shortcutValueTracker,
  skipNextClick,
  soundPackOf,
  soundPackRef,
} = await import("./usage");

let uninstall: () => void;
beforeEach(() => {
  resetBackend();
  uninstall?.();
  uninstall = startUsageCapture();
});

function clickInside(html: string): Record<string, unknown>[] {
  document.body.innerHTML = html;
  document.querySelector<HTMLElement>("#target")!.click();
  return backend.callsOf("usage_event").map((call) => call.props as Record<string, unknown>);
}

describe("the click capture", () => {
  it.each([
    [
      "a marked button",
      '<button id="target" data-usage="settings.licences">Show</button>',
      [{ control: "settings.licences", by: "button" }],
    ],
    [
      "an element inside a marked one, with its option",
      '<div data-usage="licences.part" data-usage-option="expand"><span id="target">MIT</span></div>',
      [{ control: "licences.part", by: "button", option: "expand" }],
    ],
    ["an unmarked element", '<button id="target">x</button>', []],
    ["an empty control name", '<button id="target" data-usage="">x</button>', []],
    ["a control that records itself", '<div data-usage="a.b"><input id="target" data-usage-none="self"></div>', []],
    ["a control never recorded", '<div data-usage="a.b"><button id="target" data-usage-none="">x</button></div>', []],
    ["both marks on one element", '<button id="target" data-usage="a.b" data-usage-none="">x</button>', []],
    ["a disabled button", '<button id="target" data-usage="a.b" disabled>x</button>', []],
    ["an aria-disabled control", '<span id="target" data-usage="a.b" aria-disabled="true">x</span>', []],
  ])("%s", (_, html, recorded) => {
    expect(clickInside(html)).toEqual(recorded);
  });

  it("skips the one click a control asked it to, and a pointer press clears the request", () => {
    document.body.innerHTML = '<button id="b" data-usage="a.b">x</button>';
    const button = document.querySelector<HTMLElement>("#b")!;
    skipNextClick();
    button.click();
    button.click();
    skipNextClick();
    button.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    button.click();
    expect(backend.callsOf("usage_event")).toHaveLength(2);
  });

  it("names the screen last reported", () => {
    enterScreen("tuner");
    recordControlUse("settings.output", "button", { option: "chosen", device: "USB Interface" });
    expect(backend.callsOf("usage_event")).toEqual([
      {
        name: "used",
        props: { control: "settings.output", by: "button", option: "chosen", device: "USB Interface" },
        screen: "tuner",
      },
    ]);
    expect(backend.callsOf("usage_screen")).toEqual([{ screen: "tuner" }]);
  });
});

describe("the usage helpers", () => {
  const events = () => backend.callsOf("usage_event").map(({ name, props }) => ({ name, props }));

  it("a held stepping shortcut records one value on release, a still one nothing", () => {
    let bpm = 120;
    const tracker = shortcutValueTracker(() => bpm);
    const stop = tracker.follow();
    const up = { control: "tempo.dial", steps: true };
    tracker.pressed("ArrowUp", up);
    for (; bpm < 126; bpm++) tracker.pressed("ArrowUp", up);
    tracker.released("ArrowDown");
    window.dispatchEvent(new KeyboardEvent("keyup", { key: "ArrowUp" }));
    tracker.pressed("ArrowUp", up);
    tracker.released("ArrowUp");
    tracker.pressed("ArrowUp", up);
    bpm = 130;
    window.dispatchEvent(new Event("blur"));
    stop();
    tracker.pressed("k", { control: "transport.play" });
    expect(events()).toEqual([
      { name: "used", props: { control: "tempo.dial", by: "shortcut", value: 126 } },
      { name: "used", props: { control: "tempo.dial", by: "shortcut", value: 130 } },
      { name: "used", props: { control: "transport.play", by: "shortcut" } },
    ]);
  });

  it("device picks, option texts and practice events carry the catalogue's properties", () => {
    recordDevicePick("audio.input", null);
    recordDevicePick("settings.output", "Headset");
    recordPlayed({ what: "tab", bpm: 119.6, countIn: true, song: { artist: " A ", title: "  " } }, 30);
    recordRated("good", { exercise: "scale", seconds: 61.5, pack: packRef({ id: "pack-1", version: 2 }) });
    recordImported({ format: "gp5", result: "imported", from: "drop", as: "tab" });
    recordRoutine("finished", 3, 3, 59.5);
    recordAdded({ kind: "exercisePack", result: "added", from: "tile", pack: { id: "p", version: 1 } });
    expect(events()).toEqual([
      { name: "used", props: { control: "audio.input", by: "button", option: "default" } },
      { name: "used", props: { control: "settings.output", by: "button", option: "chosen", device: "Headset" } },
      { name: "played", props: { what: "tab", seconds: 30, bpm: 120, count_in: true, artist: " A " } },
      { name: "rated", props: { rating: "good", exercise: "scale", seconds: 62, pack: "pack-1", pack_version: 2 } },
      { name: "imported", props: { format: "gp5", result: "imported", from: "drop", as: "tab", folder: false } },
      { name: "routine", props: { result: "finished", steps: 3, done: 3, seconds: 60 } },
      {
        name: "added",
        props: { kind: "exercisePack", result: "added", from: "tile", pack: "p", pack_version: 1 },
      },
    ]);
    expect([keyOption({ tonic: "C#", mode: "minor" }), onOff(true), idOption({ id: "x" })]).toEqual(["C#-minor", "on", "x"]);
    expect([soundPackRef("studio", ["studio"]), soundPackRef("mine", ["studio"]), soundPackOf("click", "x", [])]).toEqual([
      "studio",
      "own",
      undefined,
    ]);
    expect(retuneProps(null)).toEqual({ retuned: false });
    expect(retuneProps(-2)).toEqual({ retuned: true, shift: -2 });
  });
});
