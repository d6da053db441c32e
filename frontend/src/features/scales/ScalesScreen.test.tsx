import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { renderInApp } from "../../test/render";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());
// jsdom lays nothing out, so it has no scrolling either
Element.prototype.scrollIntoView = () => undefined;

const { ScalesScreen } = await import("./ScalesScreen");
const { ExerciseFormDialog } = await import("../exercises");

describe("the Scales screen", () => {
  it("opens the exercise form for the scale shown", async () => {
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
