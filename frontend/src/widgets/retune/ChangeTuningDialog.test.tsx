import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";
import { ChangeTuningDialog } from "./ChangeTuningDialog";
import { scoreFromTex } from "../../score/fixtures";
import { retunePlan, retuneTrackInfos } from "../../features/playback/tab";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const eStandard = [40, 45, 50, 55, 59, 64];
const eFlat = eStandard.map((s) => s - 1);
const tracks = retuneTrackInfos(scoreFromTex(`\\track "G" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) . 0.6.4 3.5.4 5.4.2`));

type Props = Parameters<typeof ChangeTuningDialog>[0];

// The dialog for the one-guitar tab's track, with what a test gives it in place of the defaults.
function renderDialog(props: Partial<Props> = {}) {
  const retuning = props.retuning ?? null;
  const given = props.tracks ?? tracks;
  renderInApp(
    <ChangeTuningDialog
      open
      onClose={() => {}}
      tracks={given}
      names={["G"]}
      audible={new Set([0])}
      track={0}
      retuning={retuning}
      plan={retuning ? retunePlan(given, retuning) : null}
      onConfirm={() => {}}
      {...props}
    />,
  );
}

describe("Change Tuning", () => {
  beforeEach(() => {
    resetBackend();
    backend.answers.set("library_tunings", [
      { id: "custom-1", name: "Open Eb", instrument: "guitar", strings: eFlat, short: null, flats: true, createdAt: 0 },
      {
        id: "custom-2",
        name: "Low Bass",
        instrument: "bass",
        strings: [26, 33, 38, 43],
        short: null,
        flats: false,
        createdAt: 0,
      },
    ]);
  });

  it("offers only the tab's own tuning at first, and nothing to confirm", () => {
    renderDialog();
    expect(screen.getByText("The tab's own tuning.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Change Tuning" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("starts on the stored way, which can't be confirmed again, and stores another", async () => {
    const retuning = { track: 0, strings: eFlat, capo: 0, shift: -1 };
    const confirmed = vi.fn();
    const closed = vi.fn();
    renderDialog({ onClose: closed, retuning, onConfirm: confirmed });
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

  it("picks a tuning of the track's instrument from the menu or the picker dialog", async () => {
    const confirmed = vi.fn();
    renderDialog({ onConfirm: confirmed });
    await userEvent.click(screen.getByRole("button", { name: "Tuning" }));
    expect(screen.queryByRole("menuitem", { name: /Bass Standard/ })).toBeNull();
    await screen.findAllByRole("menuitem");
    const entry = screen.getAllByRole("menuitem").find((item) => item.firstElementChild?.textContent === "Drop D");
    expect(entry!.textContent).toBe("Drop DD A D G B E");
    await userEvent.click(entry!);
    expect(screen.getByRole("button", { name: "Tuning" }).textContent).toContain("Drop D");

    await userEvent.click(screen.getByRole("button", { name: "Tuning" }));
    await userEvent.click(await screen.findByRole("menuitem", { name: "All Tunings…" }));
    const picker = await screen.findByRole("dialog", { name: "Pick a Tuning" });
    // the user's bass tuning is not offered for a guitar track
    expect(picker.textContent).toContain("My Tunings");
    expect(picker.textContent).not.toContain("Low Bass");
    await userEvent.type(screen.getByRole("searchbox", { name: "Search tunings" }), "open eb");
    const found = screen.getByRole("list", { name: "Tunings found" });
    await userEvent.click(found.querySelector("button")!);
    expect(screen.queryByRole("dialog", { name: "Pick a Tuning" })).toBeNull();
    expect(screen.getByRole("button", { name: "Tuning" }).textContent).toContain("Open Eb");
    await userEvent.click(screen.getByRole("button", { name: "Change Tuning" }));
    expect(confirmed).toHaveBeenCalledWith(expect.objectContaining({ strings: eFlat, capo: 0 }));
  });

  it("says that the guitars go back to their own tuning when the bass is retuned", async () => {
    const band = retuneTrackInfos(
      scoreFromTex(`\\track "Rhythm" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) . 0.6.4 3.5.4 5.4.2 |
\\track "Lead" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) . 5.1.4 7.1.4 8.2.2 |
\\track "Bass" \\instrument 33 \\staff {tabs} \\tuning (G2 D2 A1 E1) . 0.4.2 3.4.2 |`),
    );
    const retuning = { track: 0, strings: eFlat, capo: 0, shift: -1 };
    const confirmed = vi.fn();
    renderDialog({
      tracks: band,
      names: ["Rhythm", "Lead", "Bass"],
      audible: new Set([0, 1, 2]),
      track: 2,
      retuning,
      onConfirm: confirmed,
    });
    // the bass follows the guitars a half step down: so far they keep their frets
    const dialog = screen.getByRole("dialog", { name: "Change Tuning" });
    expect(dialog.textContent).not.toContain("back to");
    await userEvent.click(screen.getByText("Same pitch"));
    expect(dialog.textContent).toContain("Rhythm and Lead go back to Standard.");
    await userEvent.click(screen.getByRole("button", { name: "Change Tuning" }));
    expect(confirmed).toHaveBeenCalledWith({ track: 2, strings: [27, 32, 37, 42], capo: 0, shift: 0 });
  });
});
