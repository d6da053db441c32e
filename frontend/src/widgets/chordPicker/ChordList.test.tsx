import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ChordList, type ChordListAction } from "./ChordList";

function renderList(chords: string[]) {
  const actions: ChordListAction[] = [];
  const onAction = vi.fn((a: ChordListAction) => actions.push(a));
  render(<ChordList chords={chords} onAction={onAction} />);
  return actions;
}

describe("the chord list of a chord-change exercise", () => {
  it("shows each chord with its other name, an unknown id as an unknown chord, and the add button while there is room", () => {
    renderList(["C#:minor", "H:major"]);
    const list = screen.getByRole("list", { name: "Chords" });
    const rows = within(list).getAllByRole("listitem");
    expect(rows[0]!.textContent).toContain("C#m");
    expect(rows[0]!.textContent).toContain("Dbm");
    expect(within(rows[0]!).getByRole("img", { name: "C#m chord diagram" })).toBeTruthy();
    expect(within(rows[1]!).getByRole("button", { name: "Unknown chord, chord 2 of 2" })).toBeTruthy();
    expect(within(rows[1]!).getByRole("button", { name: "Remove unknown chord" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Add Another Chord" })).toBeTruthy();
  });

  it.each([
    [0, "Add Chord"],
    [5, "Add Another Chord"],
    [6, null],
  ])("with %i chords offers %s", (count, label) => {
    renderList(Array.from({ length: count }, () => "C:major"));
    const add = screen.queryByRole("button", { name: /^Add/ });
    expect(add?.textContent ?? null).toBe(label);
  });

  it("reports a removal, and moves a row with Alt and the arrows within the list", async () => {
    const user = userEvent.setup();
    const actions = renderList(["C:major", "A:minor", "G:major"]);
    await user.click(screen.getByRole("button", { name: "Remove Am" }));
    const am = screen.getByRole("button", { name: "Am, chord 2 of 3" });
    fireEvent.keyDown(am, { key: "ArrowUp", altKey: true });
    fireEvent.keyDown(am, { key: "ArrowDown", altKey: true });
    fireEvent.keyDown(am, { key: "ArrowDown" });
    fireEvent.keyDown(screen.getByRole("button", { name: "C, chord 1 of 3" }), { key: "ArrowUp", altKey: true });
    expect(actions).toEqual([
      { type: "remove", index: 1 },
      { type: "move", from: 1, to: 0 },
      { type: "move", from: 1, to: 2 },
    ]);
  });

  it("adds a picked chord, and a replacement keeps the root name of the same chord", { timeout: 20000 }, async () => {
    const user = userEvent.setup();
    const actions = renderList(["Db:major"]);
    await user.click(screen.getByRole("button", { name: "Add Another Chord" }));
    let dialog = screen.getByRole("dialog", { name: "Pick a Chord" });
    await user.click(dialog.querySelector<HTMLElement>('[data-tile="E:minor"]')!);
    await user.click(screen.getByRole("button", { name: "Db, chord 1 of 1" }));
    dialog = screen.getByRole("dialog", { name: "Pick a Chord" });
    const outlined = dialog.querySelector<HTMLElement>('[data-tile][aria-current="true"]')!;
    expect(outlined.getAttribute("aria-label")).toBe("C#");
    await user.click(outlined);
    expect(actions).toEqual([
      { type: "add", id: "E:minor" },
      { type: "replace", index: 0, id: "Db:major" },
    ]);
  });

  it("moves a row dragged by its grip past 4 pixels onto another row", () => {
    const actions = renderList(["C:major", "A:minor", "G:major"]);
    const rows = screen.getAllByRole("listitem");
    rows.forEach((row, i) => {
      row.getBoundingClientRect = () =>
        ({ top: i * 40, bottom: i * 40 + 40, left: 0, right: 300, height: 40, width: 300 }) as DOMRect;
    });
    const grip = rows[0]!.querySelector('[title="Drag to move"]')!;
    fireEvent.pointerDown(grip, { button: 0, clientY: 10, pointerId: 1 });
    fireEvent.pointerMove(grip, { clientY: 12, pointerId: 1 });
    fireEvent.pointerUp(grip, { clientY: 12, pointerId: 1 });
    expect(actions).toEqual([]);
    fireEvent.pointerDown(grip, { button: 0, clientY: 10, pointerId: 1 });
    fireEvent.pointerMove(grip, { clientY: 95, pointerId: 1 });
    expect(rows[2]!.className).toContain("border-brand");
    expect(rows[0]!.className).toContain("opacity-50");
    fireEvent.pointerUp(grip, { clientY: 95, pointerId: 1 });
    expect(actions).toEqual([{ type: "move", from: 0, to: 2 }]);
  });
});
