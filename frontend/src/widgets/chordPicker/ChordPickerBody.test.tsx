import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { defaultTuning } from "../../theory/tunings";
import { ChordPickerBody, type ChordPickerBodyProps } from "./ChordPickerBody";

function renderBody(props: Partial<ChordPickerBodyProps> = {}) {
  const onPick = vi.fn();
  const onTilePress = vi.fn();
  render(
    <ChordPickerBody
      tier="beginner"
      onTier={() => undefined}
      root="C"
      onRoot={() => undefined}
      query=""
      onQuery={() => undefined}
      allowBass
      current="C:sus2"
      onPick={onPick}
      onTilePress={onTilePress}
      navigation="pills"
      tuning={defaultTuning}
      {...props}
    />,
  );
  return { onPick, onTilePress };
}

const tileNames = () => [...document.querySelectorAll("[data-tile]")].map((t) => t.getAttribute("aria-label"));

describe("the chord picker body", () => {
  it("shows the level, the roots, the group pills and one tile per chord, the current one outlined", () => {
    renderBody();
    expect(
      within(screen.getByRole("group", { name: "Level" })).getByRole("button", { name: /Easy/, pressed: true }),
    ).toBeTruthy();
    expect(within(screen.getByRole("group", { name: "Root" })).getAllByRole("button")).toHaveLength(13);
    const pills = within(screen.getByRole("navigation", { name: "Chord groups" })).getAllByRole("button");
    expect(pills.map((p) => p.textContent)).toEqual(["Major", "Minor", "Sus", "Power"]);
    expect(tileNames()).toEqual(["C", "Cm", "Csus2", "Csus4", "C5"]);
    expect(document.querySelector('[aria-current="true"][data-tile]')?.getAttribute("aria-label")).toBe("Csus2");
    expect(screen.getByRole("img", { name: "Csus2 chord diagram" })).toBeTruthy();
  });

  it("picks on a click, reports a press for dragging, and moves the focus with the arrows", () => {
    const { onPick, onTilePress } = renderBody();
    const c = document.querySelector<HTMLElement>('[data-tile="C:major"]')!;
    fireEvent.pointerDown(c, { button: 0 });
    fireEvent.click(c);
    expect(onTilePress).toHaveBeenCalledWith(expect.anything(), expect.objectContaining({ name: "C", bass: undefined }));
    expect(onPick).toHaveBeenCalledWith("C:major", undefined);
    c.focus();
    fireEvent.keyDown(c, { key: "ArrowRight" });
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Cm");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Csus2");
    expect(document.activeElement?.getAttribute("tabindex")).toBe("0");
  });

  it("while searching hides the switches, gives a refusal's reason, and says when nothing matches", () => {
    renderBody({ query: "cdim9" });
    expect(screen.queryByRole("group", { name: "Level" })).toBeNull();
    expect(screen.queryByRole("group", { name: "Root" })).toBeNull();
    expect(screen.queryByRole("navigation")).toBeNull();
    expect(screen.getByText(/takes no 9/)).toBeTruthy();
    expect(tileNames().slice(0, 2)).toEqual(["Cdim", "Cdim7"]);
  });

  it("lists a typed slash chord with its bass, and says so when nothing matches", () => {
    renderBody({ query: "C/E", current: "C:major/4" });
    expect(tileNames()).toEqual(["C/E"]);
    expect(document.querySelector('[data-tile="C:major/4"]')?.getAttribute("aria-current")).toBe("true");
    document.body.innerHTML = "";
    renderBody({ query: " zzz " });
    expect(screen.getByText("No chords match “zzz”.")).toBeTruthy();
  });

  it("offers no root switch without a root handler, and holds the host's controls", () => {
    renderBody({ onRoot: undefined, leading: <button type="button">View</button>, beforeRoots: <span>Tuning here</span> });
    expect(screen.queryByRole("group", { name: "Root" })).toBeNull();
    expect(screen.getByRole("button", { name: "View" })).toBeTruthy();
    expect(screen.getByText("Tuning here")).toBeTruthy();
  });
});
