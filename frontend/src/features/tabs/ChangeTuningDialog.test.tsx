import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { renderInApp } from "../../test/render";
import { ChangeTuningDialog } from "./ChangeTuningDialog";
import { scoreFromTex } from "./fixtures";
import { retunePlan, retuneTrackInfos } from "./retune";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const eStandard = [40, 45, 50, 55, 59, 64];
const eFlat = eStandard.map((s) => s - 1);
const tunings = [
  { id: "standardE", name: "Standard", strings: eStandard },
  { id: "dropD", name: "Drop D", strings: [38, 45, 50, 55, 59, 64] },
  { id: "halfStepDown", name: "Half Step Down", strings: eFlat },
];
const tracks = retuneTrackInfos(scoreFromTex(`\\track "G" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) . 0.6.4 3.5.4 5.4.2`));

describe("Change Tuning", () => {
  it("offers only the tab's own tuning at first, and nothing to confirm", () => {
    renderInApp(
      <ChangeTuningDialog
        open
        onClose={() => {}}
        tracks={tracks}
        track={0}
        retuning={null}
        plan={null}
        tunings={tunings}
        onConfirm={() => {}}
      />,
    );
    expect(screen.getByText("The tab's own tuning.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Change Tuning" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("starts on the stored way, which can't be confirmed again, and stores another", async () => {
    const retuning = { track: 0, strings: eFlat, capo: 0, shift: -1 };
    const confirmed = vi.fn();
    const closed = vi.fn();
    renderInApp(
      <ChangeTuningDialog
        open
        onClose={closed}
        tracks={tracks}
        track={0}
        retuning={retuning}
        plan={retunePlan(tracks, retuning)}
        tunings={tunings}
        onConfirm={confirmed}
      />,
    );
    const way = screen.getByRole("radiogroup", { name: "Way" });
    expect(way).toBeTruthy();
    expect(screen.getByText("The whole tab sounds a half step lower.")).toBeTruthy();
    expect(screen.getByText("The frets change. Every note fits.")).toBeTruthy();
    const change = screen.getByRole("button", { name: "Change Tuning" }) as HTMLButtonElement;
    expect(change.disabled).toBe(true);
    await userEvent.click(screen.getByText("Same pitch"));
    expect(change.disabled).toBe(false);
    await userEvent.click(change);
    expect(confirmed).toHaveBeenCalledWith({ track: 0, strings: eFlat, capo: 0, shift: 0 });
    expect(closed).toHaveBeenCalled();
  });
});
