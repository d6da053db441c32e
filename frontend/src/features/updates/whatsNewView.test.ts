import { describe, expect, it } from "vitest";
import { chooseView, type ViewInputs } from "./whatsNewView";

const free: ViewInputs = {
  current: null,
  owed: false,
  helpAsked: false,
  ready: true,
  question: false,
  crash: false,
  sheet: false,
  playing: false,
  prompt: false,
  check: false,
};

describe("chooseView", () => {
  it.each<[string, Partial<ViewInputs>, ReturnType<typeof chooseView>]>([
    ["owed notes on a free screen", { owed: true }, "owed"],
    ["owed notes wait for the consent answer", { owed: true, question: true }, null],
    ["owed notes wait for the crash prompt", { owed: true, crash: true }, null],
    ["owed notes wait until the start is known", { owed: true, ready: false }, null],
    ["owed notes wait for playback to stop", { owed: true, playing: true }, null],
    ["the menu's request opens during playback", { helpAsked: true, playing: true }, "help"],
    ["the menu's request waits for a report dialog", { helpAsked: true, sheet: true }, null],
    ["owed notes win over a request", { owed: true, helpAsked: true }, "owed"],
    ["help stays while notes become owed", { current: "help", owed: true }, "help"],
    ["owed view stays while something else opens", { current: "owed", owed: true, sheet: true }, "owed"],
    ["owed view ends once seen", { current: "owed", owed: false }, null],
  ])("%s", (_name, inputs, want) => {
    expect(chooseView({ ...free, ...inputs })).toBe(want);
  });
});
