import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, Rejection, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";
import { exercise } from "../../test/records";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { ExerciseFormDialog } = await import("./ExerciseFormDialog");
const { formQueue, justSavedExercise, queueExerciseForms } = await import("../../services/exerciseForms");
const { loopExerciseForm, openNewExerciseForm, scaleExerciseForm } = await import("../playback/exercise");
const { tuningById } = await import("../../theory/tunings");
const { resetQueryClient } = await import("../../bridge/query");

beforeEach(() => {
  resetBackend();
  resetQueryClient();
  formQueue.set([]);
  justSavedExercise.set(null);
  localStorage.clear();
  window.location.hash = "#/tabs";
  backend.answers.set("library_exercises", { exercises: [], folders: [{ id: "f1", name: "Warm-ups", collection: "exercises" }] });
});

describe("the exercise form", () => {
  it("creates a chord change from its chords, in a new folder, and opens it", async () => {
    const user = userEvent.setup();
    backend.answers.set("library_create_folder", { id: "f2", name: "Chords", collection: "exercises" });
    backend.answers.set("library_create_exercise", (args: Record<string, unknown>) => ({
      ...exercise("e1"),
      name: (args.fields as { name: string }).name,
    }));
    renderInApp(<ExerciseFormDialog />);
    openNewExerciseForm();
    const dialog = await screen.findByRole("dialog", { name: "New Exercise" });
    await user.click(within(dialog).getByRole("radio", { name: /Chord Change/ }));
    // the steppers' captions show, not only their accessible names
    for (const caption of ["Duration", "Target tempo"])
      expect(within(dialog).getByText(caption, { selector: "label" })).toBeTruthy();
    const create = within(dialog).getByRole("button", { name: "Create" });
    expect(create).toHaveProperty("disabled", true);
    for (const chord of ["C:major", "A:minor"]) {
      await user.click(within(dialog).getByRole("button", { name: /^Add/ }));
      const picker = await screen.findByRole("dialog", { name: "Pick a Chord" });
      // a role query over the grid's many tiles is slow in jsdom
      await user.click(picker.querySelector<HTMLElement>(`[data-tile="${chord}"]`)!);
    }
    expect((within(dialog).getByLabelText("Name") as HTMLInputElement).value).toBe("Chords C Am");
    await user.selectOptions(within(dialog).getByLabelText("Folder"), "New Folder…");
    await user.type(within(dialog).getByLabelText("Folder name"), " Chords ");
    await user.click(create);
    await waitFor(() => expect(backend.callsOf("library_create_exercise")).toHaveLength(1));
    expect(backend.callsOf("library_create_folder")).toEqual([{ collection: "exercises", name: "Chords" }]);
    const { fields, source } = backend.callsOf("library_create_exercise")[0] as {
      fields: Record<string, unknown>;
      source: unknown;
    };
    expect(fields).toMatchObject({
      name: "Chords C Am",
      targetBpm: 80,
      folderId: "f2",
      content: { type: "chordChange", chords: ["C:major", "A:minor"] },
    });
    expect(fields.practice).toMatchObject({ round: 60, countIn: true, ramp: { on: false, every: 4 } });
    expect(source).toBeNull();
    await waitFor(() => expect(window.location.hash).toBe("#/exercises/e1"));
    expect(formQueue.get()).toEqual([]);
  });

  it("keeps the form with the error when saving fails, and a loop form's exercise is only announced", async () => {
    const user = userEvent.setup();
    let fail = true;
    backend.answers.set("library_create_exercise", () =>
      fail ? new Rejection("a name can't be blank") : { ...exercise("e2"), name: "Riff Bars 2–3" },
    );
    renderInApp(<ExerciseFormDialog />);
    const file = {
      source: { tab: "t1" },
      label: "Riff",
      title: "Riff",
      tracks: [{ index: 0, name: "Guitar", drums: false }],
      barCount: 4,
      tempos: [100, 100, 100, 100],
      repeats: Array.from({ length: 4 }, () => ({ repeatStart: false, repeatCount: 0, endings: [] })),
    };
    queueExerciseForms([{ form: loopExerciseForm(file, 0, 2, 3) }]);
    const dialog = await screen.findByRole("dialog", { name: "New Exercise" });
    expect(within(dialog).getByText("Riff · Guitar")).toBeTruthy();
    await user.click(within(dialog).getByRole("button", { name: "Create" }));
    expect(await within(dialog).findByText("Not saved: a name can't be blank")).toBeTruthy();
    fail = false;
    await user.click(within(dialog).getByRole("button", { name: "Create" }));
    await waitFor(() => expect(justSavedExercise.get()).toMatchObject({ id: "e2", name: "Riff Bars 2–3" }));
    expect(backend.callsOf("library_create_exercise")[1]).toMatchObject({
      fields: {
        name: "Riff Bars 2–3",
        content: { type: "tab", track: 0, bars: { first: 2, last: 3 } },
        practice: { ramp: { every: 2 } },
      },
      source: { tab: "t1" },
    });
    expect(window.location.hash).toBe("#/tabs");
  });

  it("shows a scale's user tuning in the tuning menu, and saves the tuning picked there", async () => {
    const user = userEvent.setup();
    const dropD = tuningById("dropD")!;
    backend.answers.set("library_tunings", [
      {
        id: "custom-7",
        name: "My Drop",
        instrument: "guitar",
        strings: [...dropD.strings],
        short: null,
        flats: false,
        createdAt: 1,
      },
    ]);
    backend.answers.set("library_create_exercise", () => ({ ...exercise("e3"), name: "D Dorian" }));
    renderInApp(<ExerciseFormDialog />);
    const mine = { ...dropD, id: "custom-7", name: "My Drop" };
    queueExerciseForms([{ form: scaleExerciseForm(2, "dorian", mine, 120, null, "box") }]);
    const dialog = await screen.findByRole("dialog", { name: "New Exercise" });
    const menu = await within(dialog).findByRole("button", { name: "Tuning" });
    await waitFor(() => expect(menu.textContent).toContain("My Drop"));
    await user.click(menu);
    await user.click(await screen.findByRole("menuitem", { name: /^Drop D/ }));
    await waitFor(() => expect(menu.textContent).toContain("Drop D"));
    await user.click(within(dialog).getByRole("button", { name: "Create" }));
    await waitFor(() => expect(backend.callsOf("library_create_exercise")).toHaveLength(1));
    expect(backend.callsOf("library_create_exercise")[0]).toMatchObject({
      fields: { content: { type: "scale", tuning: "dropD", strings: [...dropD.strings], root: 2, pattern: "dorian" } },
    });
  });

  it("picks the scale from the common ones or the whole catalogue, and draws it on the fretboard", async () => {
    const user = userEvent.setup();
    renderInApp(<ExerciseFormDialog />);
    queueExerciseForms([{ form: scaleExerciseForm(4, "dorian", tuningById("standardE")!, 120, null, "box") }]);
    const dialog = await screen.findByRole("dialog", { name: "New Exercise" });
    expect(within(dialog).getByRole("img", { name: "Dorian on the fretboard" })).toBeTruthy();
    const menu = within(dialog).getByRole("button", { name: "Scale / Mode" });
    await user.click(menu);
    expect(await screen.findByText("Popular Modes")).toBeTruthy();
    expect(screen.getByText("Popular Scales")).toBeTruthy();
    await user.click(screen.getByRole("menuitem", { name: "Aeolian (Natural Minor)" }));
    await waitFor(() => expect(menu.textContent).toContain("Aeolian (Natural Minor)"));
    await user.click(menu);
    await user.click(await screen.findByRole("menuitem", { name: "All Scales…" }));
    const picker = await screen.findByRole("dialog", { name: "Pick a Scale" });
    await user.type(within(picker).getByRole("searchbox"), "lavangi");
    await user.click(await within(picker).findByRole("button", { name: /^Lavangi/ }));
    await waitFor(() => expect(menu.textContent).toContain("Lavangi"));
    // a scale outside the common ones comes first in the menu
    await user.click(menu);
    expect((await screen.findAllByRole("menuitem"))[0]!.textContent).toBe("Lavangi");
  });
});
