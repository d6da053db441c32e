import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { TransportBar, transportKey } = await import("./TransportBar");
const player = (await import("../playback/tab")).tabPlayer;
const { keyHints } = await import("../../services/settings");

const initial = player.tabPlayerStore.get();
beforeEach(() => {
  resetBackend();
  player.tabPlayerStore.set(initial);
  keyHints.set(true);
  document.body.innerHTML = "";
});

const hintTexts = () =>
  Array.from(document.querySelectorAll("[data-key-hints] [data-key-hint]")).map((s) =>
    Array.from(s.childNodes)
      .map((n) => n.textContent)
      .join(" "),
  );

describe("the tab's transport bar", () => {
  it("lays out the loop, count-in and click toggles, play and stop, speed and volume", async () => {
    const user = userEvent.setup();
    renderInApp(<TransportBar ready />);
    const bar = screen.getByTestId("player-box");
    const loop = within(bar).getByRole("button", { name: "Loop" });
    expect(loop.hasAttribute("disabled") || loop.getAttribute("data-disabled") !== null).toBe(true);
    expect(within(bar).getByRole("button", { name: "Count-in" }).getAttribute("data-usage")).toBe("transport.count-in");
    expect(within(bar).getByRole("button", { name: "Click" }).getAttribute("data-usage")).toBe("transport.click");
    expect(within(bar).getByRole("button", { name: "Stop" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByTestId("speed").textContent).toBe("100 %");

    await user.click(within(bar).getByRole("button", { name: "Count-in" }));
    expect(player.tabPlayerStore.get().countIn).toBe(true);

    await user.click(within(bar).getByRole("button", { name: /Speed/ }));
    expect(await screen.findByRole("textbox", { name: "Speed percentage" })).toBeTruthy();
    // no tempo under the cursor without a loaded tab
    expect(screen.getByTestId("tempo").textContent).toBe("– BPM");
  });

  it("holds Play back until the score is ready, with no key hints before then", () => {
    renderInApp(<TransportBar ready={false} />);
    expect(screen.getByRole("button", { name: "Play" }).hasAttribute("disabled")).toBe(true);
    expect(document.querySelector("[data-key-hints]")).toBeNull();
  });

  it("names the keys, loop only with a selection, and none when the hints are off", () => {
    const { unmount } = renderInApp(<TransportBar ready />);
    expect(hintTexts()).toEqual(["Space play / pause", "Return stop", "↓ ↑ speed", "C count-in", "M click"]);
    player.tabPlayerStore.set({ ...player.tabPlayerStore.get(), selection: { first: 0, last: 1 } });
    unmount();
    const again = renderInApp(<TransportBar ready />);
    expect(hintTexts()).toContain("L loop");
    again.unmount();
    keyHints.set(false);
    renderInApp(<TransportBar ready />);
    expect(document.querySelector("[data-key-hints]")).toBeNull();
  });
});

describe("the tab's keys", () => {
  const press = (key: string, target: Element = document.body, more: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent("keydown", { key, ...more });
    Object.defineProperty(event, "target", { value: target });
    return transportKey(event);
  };

  it.each([
    [" ", "play"],
    ["Enter", "stop"],
    ["ArrowDown", "slower"],
    ["ArrowUp", "faster"],
    ["l", "loop"],
    ["L", "loop"],
    ["c", "countIn"],
    ["M", "click"],
    ["Escape", "cancel"],
    ["x", null],
  ])("%j is %s", (key, meant) => {
    expect(press(key)).toBe(meant);
  });

  it("leaves keys alone with a modifier, in a text field, and while a menu or a plain dialog is open", () => {
    expect(press("c", document.body, { ctrlKey: true })).toBeNull();
    const field = document.body.appendChild(document.createElement("input"));
    expect(press("c", field)).toBeNull();
    const range = document.body.appendChild(Object.assign(document.createElement("input"), { type: "range" }));
    expect(press("ArrowUp", range)).toBeNull();
    expect(press("c", range)).toBe("countIn");
    const menu = document.body.appendChild(Object.assign(document.createElement("div"), { role: "menu" }));
    menu.setAttribute("role", "menu");
    expect(press(" ")).toBeNull();
    menu.remove();
    const panel = document.body.appendChild(document.createElement("div"));
    panel.setAttribute("role", "dialog");
    expect(press(" ")).toBeNull();
    panel.setAttribute("data-keeps-screen-keys", "");
    expect(press(" ")).toBe("play");
  });

  it("leaves Space, Enter and the arrows to a focused control, link or row, and takes them from the score and controls marked to pass them", () => {
    const button = document.body.appendChild(document.createElement("button"));
    const link = document.body.appendChild(Object.assign(document.createElement("a"), { href: "#/tabs" }));
    const row = document.body.appendChild(document.createElement("div"));
    row.setAttribute("role", "option");
    for (const target of [button, link, row]) {
      expect([press(" ", target), press("Enter", target)]).toEqual([null, null]);
      expect(press("m", target)).toBe("click");
    }
    expect([press("ArrowUp", row), press("ArrowUp", button)]).toEqual([null, null]);
    const score = document.body.appendChild(document.createElement("div"));
    score.setAttribute("data-passes-screen-keys", "");
    const inside = score.appendChild(document.createElement("span"));
    expect([press(" ", score), press("Enter", inside)]).toEqual(["play", "stop"]);
    for (const el of [button, link, row, score]) el.remove();
  });

  it("gives Space to the screen after a click on Count-in, and leaves it to Count-in reached by Tab", async () => {
    const user = userEvent.setup();
    renderInApp(
      <main>
        <TransportBar ready />
      </main>,
    );
    const countIn = screen.getByRole("button", { name: /Count-in/ });
    await user.click(countIn);
    expect(document.activeElement).toBe(countIn);
    expect(press(" ", countIn)).toBe("play");
    (document.activeElement as HTMLElement).blur();
    while (document.activeElement !== countIn) await user.tab();
    expect([press(" ", countIn), press("Enter", countIn), press("c", countIn)]).toEqual([null, null, "countIn"]);
  });

  it("still takes the keys while the speed panel is open", async () => {
    const user = userEvent.setup();
    renderInApp(<TransportBar ready />);
    await user.click(screen.getByRole("button", { name: /Speed/ }));
    await screen.findByRole("textbox", { name: "Speed percentage" });
    expect(press("ArrowDown")).toBe("slower");
    expect(press("ArrowDown", screen.getByLabelText("Speed slider"))).toBeNull();
  });
});
