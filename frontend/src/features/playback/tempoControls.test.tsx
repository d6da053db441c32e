import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { BeatsEditor, TempoDial, rampFraction, tempoAtPoint, valueAngle, wheelSteps } = await import("./tempoControls");

describe("the tempo dial", () => {
  it.each([
    ["the bottom, right of centre (in the gap, nearer the top end)", 5, 100, 200, 300],
    ["the bottom, left of centre", -5, 100, 100, 30],
    ["the top", 0, -100, 100, 165],
    ["past the gap from 290, on the far side", -64.3, 76.6, 290, 300],
    ["far from the current tempo, on the low side", -64.3, 76.6, 100, 39],
  ])("pressed at %s", (_, x, y, current, want) => {
    expect(tempoAtPoint(x, y, current)).toBe(want);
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
