import { act, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { queryClient } from "../../bridge/query";
import type { Exercise, Routine } from "../../bridge/records";
import { backend, Rejection, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";
import { exercise } from "../../test/records";
import { newExercisePractice } from "../playback/exercise";
import { RoutineFormDialog } from "./RoutineFormDialog";
import { RoutinesScreen } from "./RoutinesScreen";
import { openNewRoutineForm } from "./formActions";
import { runStore } from "./routineRunner";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const free = (id: string, name: string): Exercise => ({ ...exercise(id), name, practice: newExercisePractice(120) });
const routine: Routine = {
  id: "r1",
  name: "Warm-up",
  favorite: false,
  createdAt: 1,
  lastRunAt: null,
  steps: [
    { id: "s1", exerciseId: "e1", minutes: 1 },
    { id: "s2", exerciseId: "e2", minutes: 2 },
  ],
};

function seed(routines: Routine[] = [routine]) {
  backend.answers.set("library_routines", routines);
  backend.answers.set("library_exercises", { exercises: [free("e1", "Spider"), free("e2", "Changes")], folders: [] });
  backend.answers.set("library_exercise_progress", []);
  backend.answers.set("engine_now_ms", 0);
}

beforeEach(() => {
  resetBackend();
  queryClient.clear();
  runStore.set(null);
  window.location.hash = "#/routines/r1";
});

describe("the Routines screen", () => {
  it("runs a routine to its summary: a rating, a Don't Track, one mark of the run, and Done starts again", async () => {
    const user = userEvent.setup();
    seed();
    renderInApp(<RoutinesScreen openId="r1" />);
    await screen.findByText("Exercise 1/2");
    expect((screen.getByRole("button", { name: "‹ Prev." }) as HTMLButtonElement).disabled).toBe(true);
    const block = screen.getByRole("region", { name: "Routine" });
    expect((within(block).getByRole("button", { name: /Spider/ }) as HTMLButtonElement).disabled).toBe(true);

    await user.click(screen.getByRole("button", { name: "Next ›" }));
    let gate = await screen.findByRole("dialog", { name: "How Did It Go?" });
    expect(within(gate).getByRole("button", { name: "Repeat Exercise" })).toBeTruthy();
    await user.click(within(gate).getByRole("button", { name: /^Good/ }));
    await screen.findByText("Exercise 2/2");
    expect(backend.callsOf("library_add_progress_entry")).toEqual([{ id: "e1", bpm: 80, rating: "good", seconds: 0 }]);
    expect(within(screen.getByRole("region", { name: "Routine" })).getByRole("img", { name: "Good" })).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Finish ›" }));
    gate = await screen.findByRole("dialog", { name: "How Did It Go?" });
    await user.click(within(gate).getByRole("button", { name: "Don't Track" }));
    await screen.findByRole("heading", { name: "Summary" });
    expect(screen.getAllByText("80 BPM · 67% of target")).toHaveLength(2);
    expect(screen.getByRole("img", { name: "Not tracked" })).toBeTruthy();
    expect(backend.callsOf("library_mark_routine_run")).toEqual([{ id: "r1" }]);

    // Enter on a focused control outside the screen is that control's, not the summary's Done
    const outside = document.body.appendChild(document.createElement("button"));
    try {
      outside.focus();
      await user.keyboard("{Enter}");
      expect(screen.getByRole("heading", { name: "Summary" })).toBeTruthy();
    } finally {
      outside.remove();
    }
    await user.keyboard("{Enter}");
    await screen.findByText("Exercise 1/2");
    expect(backend.callsOf("library_mark_routine_run")).toHaveLength(1);
  });

  it("goes back to the stored minutes when a change of them fails", async () => {
    seed();
    backend.answers.set("library_set_routine_step_minutes", new Rejection("the library is locked"));
    renderInApp(<RoutinesScreen openId="r1" />);
    const field = await screen.findByRole("spinbutton", { name: "Minutes of Changes" });
    expect(field.textContent).toContain("2 min");
    const user = userEvent.setup();
    await user.dblClick(field);
    const input = screen.getByRole("textbox", { name: "Minutes of Changes" });
    await user.clear(input);
    await user.type(input, "3{Enter}");
    await vi.waitFor(() => expect(backend.callsOf("library_set_routine_step_minutes")).toEqual([{ stepId: "s2", minutes: 3 }]));
    await vi.waitFor(() => expect(screen.getByRole("spinbutton", { name: "Minutes of Changes" }).textContent).toContain("2 min"));
  });

  it.each<[string, Routine[], Exercise[], string]>([
    ["a routine without steps", [{ ...routine, steps: [] }], [], "No exercises in this routine"],
    ["no routine open", [{ ...routine, id: "r2" }], [], "No routine open"],
    ["no routine and no exercise", [], [], "A routine is made of exercises: create one first."],
    ["no routine with exercises", [], [free("e1", "Spider")], "Pick exercises."],
  ])("shows %s", async (_name, routines, exercises, text) => {
    backend.answers.set("library_routines", routines);
    backend.answers.set("library_exercises", { exercises, folders: [] });
    renderInApp(<RoutinesScreen openId="r1" />);
    expect(await screen.findByText(text)).toBeTruthy();
  });
});

describe("the routine form", () => {
  it("builds a routine from picked exercises and opens it; a failure keeps the form", async () => {
    const user = userEvent.setup();
    seed([]);
    backend.answers.set("library_create_routine", new Rejection("a name can't be blank"));
    renderInApp(<RoutineFormDialog />);
    act(() => openNewRoutineForm());
    const form = await screen.findByRole("dialog", { name: "New Routine" });
    const create = within(form).getByRole("button", { name: "Create" });
    expect((create as HTMLButtonElement).disabled).toBe(true);
    await user.type(within(form).getByPlaceholderText("Routine name"), " Daily ");
    await user.click(within(form).getByRole("button", { name: "Add Exercise" }));
    const picker = await screen.findByRole("dialog", { name: "Pick Exercises" });
    await user.click(within(picker).getByRole("button", { name: "Changes" }));
    await user.click(within(picker).getByRole("button", { name: "Spider" }));
    await user.click(within(picker).getByRole("button", { name: "Changes" }));
    expect(within(picker).getByRole("button", { name: "Changes" }).getAttribute("aria-description")).toBe(
      "In the routine 2 times",
    );
    await user.click(within(picker).getByRole("button", { name: "Remove Spider" }));
    await user.click(within(picker).getByRole("button", { name: "Done" }));
    expect(within(form).getByText("2 exercises · 10 min")).toBeTruthy();
    // Alt+↑ moves a row; both rows are the same exercise, so the order shows only in the keys
    within(form).getByRole("button", { name: "Changes, exercise 1 of 2" }).focus();
    await user.keyboard("{Alt>}{ArrowUp}{/Alt}");
    await user.click(create);
    expect(await within(form).findByText("Not saved: a name can't be blank")).toBeTruthy();

    backend.answers.set("library_create_routine", { ...routine, id: "r9", name: "Daily" });
    await user.click(create);
    await vi.waitFor(() => expect(screen.queryByRole("dialog", { name: "New Routine" })).toBeNull());
    expect(backend.callsOf("library_create_routine").at(-1)).toEqual({
      name: "Daily",
      steps: [
        { exerciseId: "e2", minutes: 5 },
        { exerciseId: "e2", minutes: 5 },
      ],
    });
    expect(window.location.hash).toBe("#/routines/r9");
  });
});
