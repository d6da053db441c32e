import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, fakeInvoke, Rejection, resetBackend } from "../../test/backend";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { LibraryReadError } = await import("../../bridge/query");
const { libraryApi } = await import("./libraryApi");

beforeEach(() => {
  resetBackend();
  fakeInvoke.mockClear();
});

describe("library commands", () => {
  it.each([
    [
      "a read error object",
      new Rejection({ message: "The tab's file is gone.", missing: true }),
      true,
      "The tab's file is gone.",
    ],
    ["a plain text", new Rejection("The file can't be read."), false, "The file can't be read."],
    ["an object without the fields", new Rejection({ code: 5 }), false, '{"code":5}'],
  ])("a read refused with %s fails with missing %s", async (_, rejection, missing, message) => {
    backend.answers.set("library_read_tab", rejection);
    const failure = await libraryApi.readTab("t1").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(LibraryReadError);
    expect(failure).toMatchObject({ missing, message });
  });

  it("hands file contents over as bytes, whichever form the host answers in", async () => {
    backend.answers.set("library_read_tab", [1, 2, 3]);
    await expect(libraryApi.readTab("t1")).resolves.toEqual(new Uint8Array([1, 2, 3]));
    backend.answers.set("library_read_file", new Uint8Array([4]));
    await expect(libraryApi.readFile("/a.gp")).resolves.toEqual(new Uint8Array([4]));
  });

  it("sends arguments under their names, and a folder deleted alone with items null", async () => {
    await libraryApi.deleteFolder("f1");
    await libraryApi.deleteFolder("f2", ["a"]);
    await libraryApi.importTab("/x.gp", "Song", "Band", null);
    await libraryApi.setRoutineStepMinutes("s1", 5);
    expect(fakeInvoke.mock.calls).toEqual([
      ["library_delete_folder", { id: "f1", items: null }],
      ["library_delete_folder", { id: "f2", items: ["a"] }],
      ["library_import_tab", { path: "/x.gp", title: "Song", artist: "Band", folderId: null }],
      ["library_set_routine_step_minutes", { stepId: "s1", minutes: 5 }],
    ]);
  });
});
