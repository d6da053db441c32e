import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { SavedExerciseNotice } = await import("./SavedExerciseNotice");
const { justSavedExercise } = await import("../services/exerciseForms");

describe("the notice of a saved exercise", () => {
  it("opens the exercise when clicked, and goes on its own after a while", async () => {
    const user = userEvent.setup();
    window.location.hash = "#/scales";
    renderInApp(<SavedExerciseNotice className="absolute" />);
    act(() => justSavedExercise.set({ id: "e5", name: "A Minor Pentatonic", at: Date.now() }));
    await user.click(await screen.findByRole("button", { name: "Saved as exercise “A Minor Pentatonic”. Open it" }));
    expect(justSavedExercise.get()).toBeNull();
    await waitFor(() => expect(window.location.hash).toBe("#/exercises/e5"));

    act(() => justSavedExercise.set({ id: "e6", name: "Old", at: Date.now() - 8000 }));
    await waitFor(() => expect(justSavedExercise.get()).toBeNull());
    expect(screen.queryByRole("button", { name: /Saved as exercise/ })).toBeNull();
  });
});
