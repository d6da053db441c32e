import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { queryClient } from "../../bridge/query";
import { backend, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";
import { exercise, tab } from "../../test/records";
import { TodayScreen } from "./TodayScreen";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const hour = 3_600_000;

function seed(tabPlayed: number, exercisePlayed: number) {
  const now = Date.now();
  const routine = {
    id: "r1",
    folderId: null,
    name: "Warm-up",
    steps: [{ exerciseId: "e1", minutes: 5 }],
    lastRunAt: now - 3 * hour,
  };
  backend.answers.set("library_tabs", { tabs: [tab("t1", now - tabPlayed), tab("t2", now - 5 * hour)], folders: [] });
  backend.answers.set("library_exercises", {
    exercises: [exercise("e1", now - exercisePlayed), exercise("e2", now - 6 * hour)],
    folders: [],
  });
  backend.answers.set("library_routines", [routine]);
  backend.answers.set("library_presets", { presets: [], folders: [] });
  backend.answers.set("library_practice_logs", []);
  backend.answers.set("library_exercise_progress", []);
}

describe("Today's hero", () => {
  beforeEach(() => {
    resetBackend();
    queryClient.clear();
    window.location.hash = "#/today";
  });

  it.each([
    ["tab", hour, 2 * hour, "Play", "#/tabs/t1"],
    ["exercise", 2 * hour, hour, "Practice at 80 BPM", "#/exercises/e1"],
  ])("opens the %s on its screen from its button", async (_kind, tabPlayed, exercisePlayed, button, hash) => {
    seed(tabPlayed, exercisePlayed);
    renderInApp(<TodayScreen />);
    await screen.findByText("PICK UP WHERE YOU LEFT OFF", {}, { timeout: 5000 });
    await userEvent.click(await screen.findByRole("button", { name: button }));
    expect(window.location.hash).toBe(hash);
  });

  it("starts the routine from its card's button", async () => {
    seed(hour, 2 * hour);
    renderInApp(<TodayScreen />);
    await screen.findByText("PICK UP WHERE YOU LEFT OFF", {}, { timeout: 5000 });
    await userEvent.click(screen.getByRole("button", { name: "Start routine" }));
    expect(window.location.hash).toBe("#/routines/r1");
  });
});
