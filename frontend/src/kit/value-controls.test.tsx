import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { EditableNumber, NumberField, Slider, Stepper, stepTip } = await import("./value-controls");
const { Dialog, DialogContent, DialogTitle } = await import("./dialog");
const { minutesSeconds } = await import("./numbers");
const { resetQueryClient } = await import("../bridge/query");

beforeEach(() => {
  resetBackend();
  resetQueryClient();
});

const used = () => backend.callsOf("usage_event").map((call) => call.props);

function Field({ start = 120, max = 300, onChange }: { start?: number; max?: number; onChange?: (v: number) => void }) {
  const [value, setValue] = useState(start);
  return (
    <NumberField
      aria-label="Tempo"
      usage="metronome.bpm"
      value={value}
      min={20}
      max={max}
      onChange={(v) => {
        setValue(v);
        onChange?.(v);
      }}
    />
  );
}

describe("the number field", () => {
  it.each(["abc", "   "])("keeps its value for %j, records nothing and shows the value again", async (typed) => {
    const user = userEvent.setup();
    const changed = vi.fn();
    renderInApp(<Field onChange={changed} />);
    const input = screen.getByLabelText<HTMLInputElement>("Tempo");
    act(() => input.focus());
    await user.clear(input);
    await user.type(input, `${typed}{Enter}`);
    expect(input.value).toBe("120");
    expect(changed).not.toHaveBeenCalled();
    expect(used()).toEqual([]);
  });

  it("commits typed text on Enter, snapped, with one usage record", async () => {
    const user = userEvent.setup();
    renderInApp(<Field />);
    const input = screen.getByLabelText<HTMLInputElement>("Tempo");
    act(() => input.focus());
    await user.clear(input);
    await user.type(input, "98.6{Enter}");
    expect(input.value).toBe("99");
    expect(used()).toEqual([{ control: "metronome.bpm", by: "button", value: 99 }]);
  });

  it("Escape inside a dialog drops the typing, keeps the value and leaves the dialog open", async () => {
    const user = userEvent.setup();
    const onOpenChange = vi.fn();
    renderInApp(
      <Dialog open onOpenChange={onOpenChange}>
        <DialogContent>
          <DialogTitle>Practice speed</DialogTitle>
          <Field />
        </DialogContent>
      </Dialog>,
    );
    const input = await screen.findByLabelText<HTMLInputElement>("Tempo");
    act(() => input.focus());
    await user.clear(input);
    await user.type(input, "200{Escape}");
    expect(input.value).toBe("120");
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("Arrow Up at the maximum changes nothing and records nothing", async () => {
    const user = userEvent.setup();
    const changed = vi.fn();
    renderInApp(<Field start={300} onChange={changed} />);
    const input = screen.getByLabelText<HTMLInputElement>("Tempo");
    act(() => input.focus());
    await user.keyboard("{ArrowUp}");
    expect(changed).not.toHaveBeenCalled();
    expect(used()).toEqual([]);
  });

  it("a held arrow key steps on every repeat but records once, at release", async () => {
    renderInApp(<Field />);
    const input = screen.getByLabelText<HTMLInputElement>("Tempo");
    act(() => input.focus());
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown", repeat: true });
    fireEvent.keyDown(input, { key: "ArrowDown", repeat: true });
    expect(input.value).toBe("117");
    expect(used()).toEqual([]);
    fireEvent.keyUp(input, { key: "ArrowDown" });
    expect(used()).toEqual([{ control: "metronome.bpm", by: "button", value: 117 }]);
  });

  it("turns a vertical drag into steps of 12 pixels and records the end value once", () => {
    renderInApp(<Field />);
    const input = screen.getByLabelText<HTMLInputElement>("Tempo");
    input.setPointerCapture = () => undefined;
    input.releasePointerCapture = () => undefined;
    fireEvent.pointerDown(input, { button: 0, clientY: 500, pointerId: 1 });
    for (const [y, shown] of [
      [489, "120"],
      [488, "121"],
      [470, "122"],
      [480, "122"],
      [489, "121"],
    ] as const) {
      fireEvent.pointerMove(input, { clientY: y, pointerId: 1 });
      expect(input.value).toBe(shown);
    }
    expect(document.documentElement.hasAttribute("data-value-dragging")).toBe(true);
    fireEvent.pointerUp(input, { clientY: 489, pointerId: 1 });
    expect(document.documentElement.hasAttribute("data-value-dragging")).toBe(false);
    expect(used()).toEqual([{ control: "metronome.bpm", by: "button", value: 121 }]);
  });
});

describe("the stepper", () => {
  it.each([
    [5, "BPM", undefined, "−5 BPM", "+5 BPM"],
    [30, undefined, minutesSeconds, "−0:30", "+0:30"],
  ])("step %d with unit %s gives the tips", (step, unit, format, minus, plus) => {
    const f = format ?? String;
    expect(stepTip("−", step, unit, f)).toBe(minus);
    expect(stepTip("+", step, unit, f)).toBe(plus);
  });

  it("disables the decrease button at the minimum, still hovered for its tooltip, and steps without snapping", async () => {
    const changed = vi.fn();
    renderInApp(
      <Stepper
        label="Target tempo"
        value={40}
        onChange={changed}
        min={40}
        max={300}
        step={5}
        unit="BPM"
        usage="exercise.target"
      />,
    );
    const down = screen.getByRole("button", { name: "Decrease target tempo" });
    const up = screen.getByRole("button", { name: "Increase target tempo" });
    expect(down.getAttribute("aria-disabled") === "true" || (down as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(up);
    expect(changed).toHaveBeenCalledWith(45);
    expect(used()).toEqual([{ control: "exercise.target", by: "button", value: 45 }]);
  });
});

describe("the editable number", () => {
  function Editable({ onSettle }: { onSettle: (v: number) => void }) {
    const [value, setValue] = useState(4);
    return (
      <EditableNumber
        aria-label="Minutes"
        usage="routine.minutes"
        value={value}
        onChange={setValue}
        onSettle={onSettle}
        min={1}
        max={60}
        suffix=" min"
      />
    );
  }

  it("edits in place on a double click: Enter commits, Escape leaves it unchanged", async () => {
    const user = userEvent.setup();
    const settled = vi.fn();
    renderInApp(<Editable onSettle={settled} />);
    const shown = screen.getByRole("spinbutton", { name: "Minutes" });
    expect(shown.getAttribute("aria-valuenow")).toBe("4");
    expect(shown.textContent).toBe("4 min");
    await user.dblClick(shown);
    const input = screen.getByLabelText<HTMLInputElement>("Minutes");
    expect(input.tagName).toBe("INPUT");
    await user.clear(input);
    await user.type(input, "12.4{Enter}");
    expect(screen.getByRole("spinbutton").getAttribute("aria-valuenow")).toBe("12");
    expect(settled).toHaveBeenCalledWith(12);
    expect(used()).toEqual([{ control: "routine.minutes", by: "button", value: 12 }]);

    await user.dblClick(screen.getByRole("spinbutton"));
    await user.clear(screen.getByLabelText("Minutes"));
    await user.type(screen.getByLabelText("Minutes"), "30{Escape}");
    expect(screen.getByRole("spinbutton").getAttribute("aria-valuenow")).toBe("12");
    expect(settled).toHaveBeenCalledTimes(1);
  });

  it("does not start editing when the click sequence began with a drag", () => {
    const settled = vi.fn();
    renderInApp(<Editable onSettle={settled} />);
    const shown = screen.getByRole("spinbutton", { name: "Minutes" });
    shown.setPointerCapture = () => undefined;
    shown.releasePointerCapture = () => undefined;
    fireEvent.pointerDown(shown, { button: 0, buttons: 1, clientY: 300, pointerId: 3, detail: 1 });
    fireEvent.pointerMove(shown, { buttons: 1, clientY: 276, pointerId: 3 });
    fireEvent.pointerUp(shown, { clientY: 276, pointerId: 3 });
    expect(shown.getAttribute("aria-valuenow")).toBe("6");
    expect(settled).toHaveBeenCalledWith(6);
    fireEvent.doubleClick(shown);
    expect(screen.getByRole("spinbutton")).toBeTruthy();
  });
});

describe("the editable number's keys", () => {
  function Stepped({ onSettle, start = 20 }: { onSettle: (v: number) => void; start?: number }) {
    const [value, setValue] = useState(start);
    return (
      <EditableNumber
        aria-label="Every"
        usage="ramp.every"
        value={value}
        onChange={setValue}
        onSettle={onSettle}
        min={5}
        max={98}
        step={5}
      />
    );
  }

  it.each([
    ["{ArrowUp}", 20, 25],
    ["{ArrowRight}", 20, 25],
    ["{ArrowDown}", 20, 15],
    ["{ArrowDown}", 5, 5],
    ["{ArrowUp}", 95, 95],
    ["{PageUp}", 20, 70],
    ["{PageUp}", 70, 95],
    ["{PageDown}", 20, 5],
    ["{Home}", 40, 5],
    ["{End}", 40, 95],
    ["{ArrowUp}", 22, 25],
  ])("%s from %i gives %i, within the limits and on the step grid", async (keys, start, reached) => {
    const user = userEvent.setup();
    const settled = vi.fn();
    renderInApp(<Stepped onSettle={settled} start={start} />);
    await user.tab();
    const shown = screen.getByRole("spinbutton", { name: "Every" });
    expect(document.activeElement).toBe(shown);
    expect([shown.getAttribute("aria-valuemin"), shown.getAttribute("aria-valuemax")]).toEqual(["5", "98"]);
    await user.keyboard(keys);
    expect(shown.getAttribute("aria-valuenow")).toBe(String(reached));
    if (reached === start) {
      expect(settled).not.toHaveBeenCalled();
      expect(used()).toEqual([]);
    } else {
      expect(settled).toHaveBeenCalledExactlyOnceWith(reached);
      expect(used()).toEqual([{ control: "ramp.every", by: "button", value: reached }]);
    }
  });

  it("keeps its keys from the screen, records a held arrow once, and opens for typing with Enter", async () => {
    const user = userEvent.setup();
    const settled = vi.fn();
    const heard = vi.fn();
    const onWindow = (event: KeyboardEvent) => heard(event.key, event.defaultPrevented);
    renderInApp(<Stepped onSettle={settled} />);
    await user.tab();
    window.addEventListener("keydown", onWindow);
    try {
      await user.keyboard("{ArrowUp>3/}");
      const shown = screen.getByRole("spinbutton", { name: "Every" });
      expect(shown.getAttribute("aria-valuenow")).toBe("35");
      expect(settled).toHaveBeenCalledExactlyOnceWith(35);
      expect(heard.mock.calls).toEqual([
        ["ArrowUp", true],
        ["ArrowUp", true],
        ["ArrowUp", true],
      ]);

      await user.keyboard("{Enter}");
      const input = screen.getByLabelText<HTMLInputElement>("Every");
      expect([input.tagName, document.activeElement]).toEqual(["INPUT", input]);
      await user.keyboard("52{Enter}");
      const back = screen.getByRole("spinbutton", { name: "Every" });
      expect(back.getAttribute("aria-valuenow")).toBe("50");
      expect(document.activeElement).toBe(back);
      await user.keyboard("{Enter}{Escape}");
      expect(document.activeElement).toBe(screen.getByRole("spinbutton", { name: "Every" }));
      expect(screen.getByRole("spinbutton").getAttribute("aria-valuenow")).toBe("50");
    } finally {
      window.removeEventListener("keydown", onWindow);
    }
  });
});

describe("the editable number's Escape and Space", () => {
  function OnScreen({ takesEscape }: { takesEscape: boolean }) {
    const [value, setValue] = useState(4);
    return (
      <main>
        <h1>Metronome</h1>
        <EditableNumber aria-label="Every" usage="ramp.every" value={value} onChange={setValue} min={1} max={32} />
        {takesEscape ? <span>takes Escape</span> : null}
      </main>
    );
  }

  it.each([
    [false, "with no one taking Escape the focus leaves it for the screen's heading"],
    [true, "a screen taking Escape keeps the focus on it"],
  ])("passes Space and Escape on to the screen (%s: %s)", async (takes) => {
    const user = userEvent.setup();
    const heard: [string, boolean][] = [];
    const onWindow = (event: KeyboardEvent) => {
      if (takes && event.key === "Escape") event.preventDefault();
      heard.push([event.key, event.defaultPrevented]);
    };
    window.addEventListener("keydown", onWindow);
    try {
      renderInApp(<OnScreen takesEscape={takes} />);
      const number = screen.getByRole("spinbutton", { name: "Every" });
      await user.tab();
      expect(document.activeElement).toBe(number);
      heard.length = 0;
      await user.keyboard(" ");
      expect(heard).toEqual([[" ", false]]);
      expect(number.getAttribute("aria-valuenow")).toBe("4");
      await user.keyboard("{Escape}");
      expect(heard.at(-1)).toEqual(["Escape", takes]);
      const heading = screen.getByRole("heading", { name: "Metronome" });
      await waitFor(() => expect(document.activeElement).toBe(takes ? number : heading));
      await new Promise((resolve) => setTimeout(resolve, 10));
      expect(document.activeElement).toBe(takes ? number : heading);
    } finally {
      window.removeEventListener("keydown", onWindow);
    }
  });

  it("lets Escape close the dialog around it", async () => {
    const user = userEvent.setup();
    const closed = vi.fn();
    renderInApp(
      <Dialog open onOpenChange={closed}>
        <DialogContent>
          <DialogTitle>How Did It Go?</DialogTitle>
          <EditableNumber aria-label="Tempo" usage="rating.tempo" value={100} min={30} max={300} onChange={() => undefined} />
        </DialogContent>
      </Dialog>,
    );
    await screen.findByRole("dialog");
    screen.getByRole("spinbutton", { name: "Tempo" }).focus();
    await user.keyboard("{Escape}");
    await waitFor(() => expect(closed).toHaveBeenCalledWith(false, expect.objectContaining({ reason: "escape-key" })));
  });
});

describe("the slider", () => {
  it("records the committed value of a keyboard change once", async () => {
    const user = userEvent.setup();
    const committed = vi.fn();
    function Volume() {
      const [value, setValue] = useState(50);
      return (
        <Slider
          aria-label="Volume"
          usage="player.volume"
          value={value}
          onValueChange={(v) => setValue(v as number)}
          onValueCommitted={committed}
        />
      );
    }
    renderInApp(<Volume />);
    const thumb = screen.getByLabelText("Volume");
    act(() => thumb.focus());
    await user.keyboard("{ArrowRight}");
    await waitFor(() => expect(committed).toHaveBeenCalledWith(51));
    expect(used()).toEqual([{ control: "player.volume", by: "button", value: 51 }]);
    expect(document.querySelector('[data-slot="slider"]')?.getAttribute("data-usage-none")).toBe("self");
  });

  it("can record held arrows once, with the value reached, when the last one is let go", async () => {
    const user = userEvent.setup();
    function Skip() {
      const [value, setValue] = useState(0);
      return (
        <Slider
          aria-label="Skip"
          usage="metronome.skip-notes"
          arrowsOnRelease
          value={value}
          min={0}
          max={70}
          step={5}
          onValueChange={(v) => setValue(v as number)}
        />
      );
    }
    renderInApp(<Skip />);
    act(() => screen.getByLabelText("Skip").focus());
    await user.keyboard("{ArrowUp>3/}");
    expect(used()).toEqual([{ control: "metronome.skip-notes", by: "button", value: 15 }]);
    await user.keyboard("{ArrowUp>}{ArrowDown}{/ArrowUp}");
    expect(used()).toHaveLength(1); // back where the first arrow found it
  });
});
