import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { installUsageCapture, recordUsed, reportScreen, skipNextUsageClick } = await import("./usage");

let uninstall: () => void;
beforeEach(() => {
  resetBackend();
  uninstall?.();
  uninstall = installUsageCapture();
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
    skipNextUsageClick();
    button.click();
    button.click();
    skipNextUsageClick();
    button.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    button.click();
    expect(backend.callsOf("usage_event")).toHaveLength(2);
  });

  it("names the screen last reported", () => {
    reportScreen("tuner");
    recordUsed("settings.output", "button", { option: "chosen", device: "USB Interface" });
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
