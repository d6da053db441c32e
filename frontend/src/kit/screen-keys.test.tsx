import { fireEvent, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { keepFocusIn } from "./focus-return";
import { screenTakesKey } from "./screen-keys";

// What the window's screen handler decides for a key pressed on the focused element.
async function decide(key: string): Promise<boolean> {
  let taken: boolean | null = null;
  const onKey = (event: KeyboardEvent) => {
    taken = screenTakesKey(event);
  };
  window.addEventListener("keydown", onKey);
  try {
    fireEvent.keyDown(document.activeElement ?? document.body, { key });
    await Promise.resolve();
  } finally {
    window.removeEventListener("keydown", onKey);
  }
  if (taken === null) throw new Error(`no keydown for ${key}`);
  return taken;
}

function screenWith(html: string): HTMLElement {
  document.body.innerHTML = `<nav><a href="#/today">Today</a><button>Collapse</button></nav><main><h1 tabindex="-1">Screen</h1>${html}</main>`;
  return document.querySelector("main")!;
}

async function tabTo(element: Element): Promise<void> {
  (document.activeElement as HTMLElement | null)?.blur();
  for (let i = 0; i < 20 && document.activeElement !== element; i++) await userEvent.tab();
  if (document.activeElement !== element) throw new Error("not reached by Tab");
}

afterEach(() => {
  document.body.innerHTML = "";
});

const controlKeys = [" ", "Enter", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"];

describe("which keys the screen takes", () => {
  it.each([
    ["a button", `<button>Save…</button>`],
    ["a switch option", `<div role="radiogroup"><button role="radio" aria-checked="true">Chords</button></div>`],
    ["a menu button", `<button aria-haspopup="menu">Tuning</button>`],
    ["a link", `<a href="#/x">More</a>`],
    ["a checkbox", `<input type="checkbox" aria-label="Loop">`],
  ])("leaves Enter, Space and the arrows to %s reached by Tab, and takes its letters and Escape", async (_, html) => {
    const control = screenWith(html).querySelector("button, a, input")!;
    await tabTo(control);
    for (const key of controlKeys) expect([key, await decide(key)]).toEqual([key, false]);
    expect([await decide("c"), await decide("Escape"), await decide("Delete")]).toEqual([true, true, true]);
  });

  it.each([
    ["clicked", true],
    ["reached by Tab", false],
  ])("hands a %s control's way of focus on to the one that takes its place when Play disables it", async (how, clicked) => {
    const main = screenWith(`<div><button>Count-in</button><button>Click</button></div>`);
    const stop = keepFocusIn(() => main);
    try {
      const [countIn, click] = main.querySelectorAll("button");
      if (clicked) await userEvent.click(countIn!);
      else await tabTo(countIn!);
      expect(await decide(" ")).toBe(clicked);
      countIn!.disabled = true; // playing: the count-in can't change
      await waitFor(() => expect(document.activeElement).toBe(click));
      // the next Space still stops the play after a click, and toggles the control after a Tab
      expect([how, await decide(" ")]).toEqual([how, clicked]);
    } finally {
      stop();
    }
  });

  it("takes Enter, Space and the arrows again after a click on a button in the screen, until Tab moves on", async () => {
    const main = screenWith(`<button>Count-in</button><button>Save…</button>`);
    const [countIn, save] = main.querySelectorAll("button");
    await userEvent.click(countIn!);
    expect(document.activeElement).toBe(countIn);
    for (const key of controlKeys) expect([key, await decide(key)]).toEqual([key, true]);
    await userEvent.tab();
    expect(document.activeElement).toBe(save);
    expect([await decide(" "), await decide("Enter")]).toEqual([false, false]);
    // a click on the button that already has the focus brings no new focus, and counts the same
    await userEvent.click(save!);
    expect([await decide(" "), await decide("Enter")]).toEqual([true, true]);
  });

  it("leaves Enter and Space to the sidebar's controls however they got the focus", async () => {
    screenWith("");
    const collapse = document.querySelector("nav button")!;
    await userEvent.click(collapse);
    expect(document.activeElement).toBe(collapse);
    expect([await decide(" "), await decide("Enter"), await decide("m")]).toEqual([false, false, true]);
  });

  it("takes every key on the page, the screen's heading and plain text", async () => {
    const main = screenWith(`<p tabindex="-1">Notes</p>`);
    for (const key of controlKeys) expect(await decide(key)).toBe(true);
    main.querySelector("h1")!.focus();
    expect([await decide(" "), await decide("ArrowUp")]).toEqual([true, true]);
    main.querySelector("p")!.focus();
    expect(await decide("Enter")).toBe(true);
  });

  it("leaves every key to a text field, clicked or tabbed to", async () => {
    const main = screenWith(`<input aria-label="Search"><textarea aria-label="Notes"></textarea>`);
    for (const field of main.querySelectorAll("input, textarea")) {
      await userEvent.click(field);
      for (const key of [...controlKeys, "c", "Escape"]) expect([key, await decide(key)]).toEqual([key, false]);
    }
  });

  it("leaves the arrows to a slider or a number spinner even after a click, and takes their Space and letters", async () => {
    const main = screenWith(
      `<input type="range" aria-label="Tempo"><span role="spinbutton" tabindex="0" aria-valuenow="3">3</span>`,
    );
    for (const control of main.querySelectorAll<HTMLElement>("input, [role=spinbutton]")) {
      // jsdom cannot click a range input: the press and the focus it brings, as a browser does them
      fireEvent.pointerDown(control);
      control.focus();
      for (const key of ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp"])
        expect([key, await decide(key)]).toEqual([key, false]);
      expect([await decide(" "), await decide("c")]).toEqual([true, true]);
    }
  });

  it("leaves Enter and the arrows to a number spinner reached by Tab, but not Space, which it has no use for", async () => {
    const spinner = screenWith(`<span role="spinbutton" tabindex="0" aria-valuenow="3">3</span>`).querySelector("span")!;
    await tabTo(spinner);
    for (const key of ["Enter", "ArrowUp", "ArrowDown", "Home", "PageDown"])
      expect([key, await decide(key)]).toEqual([key, false]);
    expect([await decide(" "), await decide("Escape")]).toEqual([true, true]);
  });

  it("passes Enter and Space on from a control inside an area marked to pass them, but not a slider's arrows", async () => {
    const main = screenWith(`<div data-passes-screen-keys><button>Bar 1</button><input type="range" aria-label="Speed"></div>`);
    await tabTo(main.querySelector("button")!);
    expect([await decide(" "), await decide("Enter"), await decide("ArrowUp")]).toEqual([true, true, true]);
    await tabTo(main.querySelector("input")!);
    expect([await decide(" "), await decide("ArrowUp")]).toEqual([true, false]);
  });

  it("takes nothing while a dialog, menu or list box is open, except a dialog marked to keep the screen's keys", async () => {
    const main = screenWith(`<div role="menu"><div role="menuitem" tabindex="-1">Item</div></div>`);
    expect([await decide(" "), await decide("c")]).toEqual([false, false]);
    main.querySelector("[role=menu]")!.setAttribute("data-closed", "");
    expect(await decide("c")).toBe(true);
    main.insertAdjacentHTML("beforeend", `<div role="dialog">Speed</div>`);
    expect(await decide("c")).toBe(false);
    main.querySelector("[role=dialog]")!.setAttribute("data-keeps-screen-keys", "");
    expect(await decide("c")).toBe(true);
  });

  it("takes no key another handler has already taken", () => {
    screenWith("");
    const event = new KeyboardEvent("keydown", { key: " ", cancelable: true });
    event.preventDefault();
    expect(screenTakesKey(event)).toBe(false);
  });
});
