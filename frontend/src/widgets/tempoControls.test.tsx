import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { BeatsEditor, TempoDial, rampFraction, tempoAtPoint, valueAngle, wheelSteps } = await import("./tempoControls");

beforeEach(resetBackend);

const used = () => backend.callsOf("usage_event").map((call) => call.props);

// A point 100 units from the dial's centre at the angle of a tempo.
const at = (tempo: number): [number, number] => {
  const angle = ((120 + ((tempo - 30) / 270) * 300) * Math.PI) / 180;
  return [100 * Math.cos(angle), 100 * Math.sin(angle)];
};

// The owner keeps the tempo and hands the dial a new callback on every render.
function OwnedDial({ start }: { start: number }) {
  const [tempo, setTempo] = useState(start);
  return <TempoDial tempo={tempo} onChange={(next) => setTempo(next)} />;
}

function renderDial(start: number) {
  const view = render(<OwnedDial start={start} />);
  const element = screen.getByRole("slider", { name: "Tempo dial" });
  element.getBoundingClientRect = () => ({ left: 0, top: 0, width: 330, height: 330 }) as DOMRect;
  let captured = false;
  element.setPointerCapture = () => void (captured = true);
  element.hasPointerCapture = () => captured;
  const client = ([x, y]: [number, number]) => ({ clientX: x + 165, clientY: y + 165, pointerId: 1 });
  return {
    ...view,
    element,
    tempo: () => Number(element.getAttribute("aria-valuenow")),
    press: (point: [number, number]) => fireEvent.pointerDown(element, { button: 0, ...client(point) }),
    move: (point: [number, number]) => fireEvent.pointerMove(element, client(point)),
    release: () => {
      captured = false;
      fireEvent.lostPointerCapture(element, { pointerId: 1 });
    },
  };
}

describe("the tempo dial", () => {
  // a press takes the tempo under the pointer; a move within a drag never jumps across the gap
  it.each([
    ["the bottom, right of centre (in the gap, nearer the top end)", [5, 100], 200, 300, 300],
    ["the bottom, left of centre", [-5, 100], 100, 30, 30],
    ["the top", [0, -100], 100, 165, 165],
    ["the 280 position from 100", at(280), 100, 280, 30],
    ["the 39 position from 290", at(39), 290, 39, 300],
    ["the 39 position from 100", at(39), 100, 39, 39],
  ] as const)("at %s", (_, [x, y], current, pressed, dragged) => {
    expect(tempoAtPoint(x, y)).toBe(pressed);
    expect(tempoAtPoint(x, y, current)).toBe(dragged);
  });

  it("sets the tempo under a first press, then drags without crossing the gap, recording the end once", () => {
    const dial = renderDial(100);
    dial.press(at(280));
    expect(dial.tempo()).toBe(280);
    dial.move(at(290));
    expect(dial.tempo()).toBe(290);
    dial.move(at(39));
    expect(dial.tempo()).toBe(300);
    expect(used()).toEqual([]);
    dial.release();
    expect(used()).toEqual([{ control: "tempo.dial", by: "button", value: 300 }]);
  });

  it("maps tempos to angles and steps the wheel with a remainder", () => {
    expect([valueAngle(30), valueAngle(300), valueAngle(165)]).toEqual([120, 420, 270]);
    expect(wheelSteps(0, 1, true)).toEqual({ steps: -1, carried: -4 });
    let carried = 0;
    const steps = [-5, -5, -5].map((dy) => {
      const r = wheelSteps(carried, dy, false);
      carried = r.carried;
      return r.steps;
    });
    expect(steps).toEqual([0, 0, 1]);
  });

  it("turns one wheel line into one step down", () => {
    const onChange = vi.fn();
    render(<TempoDial tempo={120} onChange={onChange} />);
    fireEvent.wheel(screen.getByRole("slider", { name: "Tempo dial" }), { deltaY: 1, deltaMode: 1 });
    expect(onChange).toHaveBeenCalledWith(119);
  });

  it.each([
    ["the pointer leaves", (dial: ReturnType<typeof renderDial>) => fireEvent.pointerLeave(dial.element)],
    ["the dial goes away", (dial: ReturnType<typeof renderDial>) => dial.unmount()],
  ])("records a turn of the wheel once, when %s", (_, end) => {
    const dial = renderDial(120);
    for (let i = 0; i < 3; i++) fireEvent.wheel(dial.element, { deltaY: 12 });
    expect(dial.tempo()).toBe(117);
    expect(used()).toEqual([]);
    end(dial);
    fireEvent.pointerLeave(dial.element);
    expect(used()).toEqual([{ control: "tempo.dial", by: "button", value: 117 }]);
  });
});

describe("ramps and beats", () => {
  it("fills the ramp progress by the tempo's place between start and target", () => {
    expect([rampFraction(100, 80, 120), rampFraction(80, 80, 80), rampFraction(200, 80, 120)]).toEqual([0.5, 1, 1]);
  });

  it("disables More beats at 8 and offers to turn an accented beat off", () => {
    render(
      <BeatsEditor accents={[true, false, false, false, false, false, false, false]} onBeats={vi.fn()} onToggle={vi.fn()} />,
    );
    expect((screen.getByRole("button", { name: "More beats" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Beat 1" }).getAttribute("data-usage-option")).toBe("off");
    expect(screen.getByRole("button", { name: "Beat 2" }).getAttribute("data-usage-option")).toBe("on");
  });
});
