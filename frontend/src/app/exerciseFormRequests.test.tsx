import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());
// jsdom lays nothing out, so it has no scrolling either
Element.prototype.scrollIntoView = () => undefined;

const { ScalesScreen } = await import("../features/scales");
const { ExerciseFormDialog } = await import("../features/exercises");

// A screen asks for the exercise form through its service; the Exercises feature's dialog, which
// the app mounts beside every screen, serves it.
describe("the exercise form asked for by another screen", () => {
  it("opens for the scale the Scales screen shows", async () => {
    const user = userEvent.setup();
    renderInApp(
      <>
        <ScalesScreen />
        <ExerciseFormDialog />
      </>,
    );
    await user.click(await screen.findByRole("button", { name: "Add Scale as Exercise…" }));
    const dialog = await screen.findByRole("dialog", { name: "New Exercise" });
    expect((within(dialog).getByLabelText("Name") as HTMLInputElement).value).toBe("A Minor Pentatonic");
    expect(within(dialog).getByRole("button", { name: "Tuning" }).textContent).toContain("Standard");
  });
});
