import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";
import type { FolderFile, FolderFiles } from "../../bridge/records";
import {
  baseName,
  classifyImportPaths,
  importFolder,
  importFolders,
  refusalText,
  sortByParts,
  tooManyReason,
  type ImportContext,
} from "./importFlows";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

beforeEach(resetBackend);

const file = (...parts: string[]): FolderFile => ({ path: `/music/${parts.join("/")}`, parts });

describe("sortByParts", () => {
  it("orders numbers by value, ignores case and accents, and puts a prefix first", () => {
    const files = [file("10.gp5"), file("b", "x.gp5"), file("2.gp5"), file("Étude.gp"), file("a.gp5"), file("b.gp5")];
    expect(sortByParts(files).map((entry) => entry.parts.join("/"))).toEqual([
      "2.gp5",
      "10.gp5",
      "a.gp5",
      "b/x.gp5",
      "b.gp5",
      "Étude.gp",
    ]);
  });
});

describe("classifyImportPaths", () => {
  it("keeps folders and Guitar Pro files and asks nothing for no paths", async () => {
    const pathKinds = vi.fn(async () => ["folder", "file", "file", "other", "file"] as const);
    const library = { pathKinds: async (paths: string[]) => [...(await pathKinds())].slice(0, paths.length) };
    expect(await classifyImportPaths(library, ["/a", "/b.GP5", "/c.txt", "/d.gp", "/e.gpx"])).toEqual({
      folders: ["/a"],
      files: ["/b.GP5", "/e.gpx"],
    });
    expect(await classifyImportPaths({ pathKinds: async () => ["file"] }, ["/notes.txt"])).toBeNull();
    const never = vi.fn();
    expect(await classifyImportPaths({ pathKinds: never }, [])).toBeNull();
    expect(never).not.toHaveBeenCalled();
  });
});

function folderContext(listing: FolderFiles | Error, unreadable: string[] = [], addFails = false) {
  const library = {
    folderFiles: vi.fn(async () => {
      if (listing instanceof Error) throw listing;
      return listing;
    }),
    createFolder: vi.fn(async () => ({ id: "folder-1" })),
    deleteFolder: vi.fn(async () => null),
  };
  const added: string[] = [];
  const context: ImportContext<string, string> = {
    library,
    as: "tab",
    from: "panel",
    progress: vi.fn(),
    read: async (path) => {
      if (unreadable.includes(path)) throw "isn’t a Guitar Pro file Quavelin can read.";
      return path;
    },
    add: async (path) => {
      if (addFails) throw new Error("disk full");
      added.push(baseName(path));
      return `item:${baseName(path)}`;
    },
  };
  return { context, library, added };
}

describe("importFolder", () => {
  it("adds from the last file back to the first and answers the first file's item", async () => {
    const { context, library, added } = folderContext({
      kind: "files",
      files: [file("10.gp5"), file("2.gp5"), file("sub", "1.gp5")],
    });
    const result = await importFolder("C:\\Songs\\Rock", context);
    expect(added).toEqual(["1.gp5", "10.gp5", "2.gp5"]);
    expect(result).toEqual({ first: "item:2.gp5", refused: [] });
    expect(library.createFolder).toHaveBeenCalledTimes(1);
    expect(library.createFolder).toHaveBeenCalledWith("tabs", "Rock");
    expect(library.folderFiles).toHaveBeenCalledWith("C:\\Songs\\Rock", ["gp3", "gp4", "gp5", "gpx", "gp"], 500);
    expect(vi.mocked(context.progress).mock.calls).toEqual([
      ["Rock", 0, null],
      ["Rock", 0, 3],
      ["Rock", 1, 3],
      ["Rock", 2, 3],
      ["Rock", 3, 3],
    ]);
  });

  it.each([
    [{ kind: "tooMany" } as FolderFiles, tooManyReason],
    [{ kind: "files", files: [] } as FolderFiles, "holds no Guitar Pro files."],
    [new Error("permission denied"), "couldn’t be read: permission denied"],
  ])("refuses the whole folder and creates nothing: %j", async (listing, reason) => {
    const { context, library } = folderContext(listing);
    const result = await importFolder("/music/Rock", context);
    expect(result).toEqual({ first: null, refused: [{ name: "Rock", reason, folder: true }] });
    expect(library.createFolder).not.toHaveBeenCalled();
    expect(refusalText(result.refused[0]!)).toBe(`“Rock” ${reason}`);
  });

  it("creates no folder when no file parses and lists each refusal in sorted order", async () => {
    const files = [file("b.gp5"), file("a.gp5")];
    const { context, library } = folderContext(
      { kind: "files", files },
      files.map((entry) => entry.path),
    );
    const result = await importFolder("/music/Rock", context);
    expect(library.createFolder).not.toHaveBeenCalled();
    expect(result.refused.map((refusal) => refusal.name)).toEqual(["a.gp5", "b.gp5"]);
  });

  it("records each file as imported from a folder of so many files", async () => {
    const { context } = folderContext({ kind: "files", files: [file("a.gp5"), file("b.gpx"), file("c.gp3")] }, ["/music/b.gpx"]);
    context.details = () => ({ artist: "A" });
    await importFolder("/music/Rock", context);
    const shared = { from: "panel", as: "tab", folder: true, folder_files: 3 };
    expect(backend.callsOf("usage_event")).toEqual([
      { name: "imported", props: { ...shared, format: "gp3", artist: "A", result: "imported" }, screen: null },
      { name: "imported", props: { ...shared, format: "gpx", result: "refused" }, screen: null },
      { name: "imported", props: { ...shared, format: "gp5", artist: "A", result: "imported" }, screen: null },
    ]);
  });

  it("deletes the folder again when every add failed", async () => {
    const { context, library } = folderContext({ kind: "files", files: [file("a.gp5")] }, [], true);
    const result = await importFolder("/music/Rock", context);
    expect(result.refused).toEqual([{ name: "a.gp5", reason: "couldn’t be copied into the library: disk full", folder: false }]);
    expect(library.deleteFolder).toHaveBeenCalledWith("folder-1", null);
  });

  it("combines folders: the first non-empty first and every refusal in order", async () => {
    const { context } = folderContext({ kind: "files", files: [file("a.gp5")] });
    let calls = 0;
    context.library.folderFiles = async () => (calls++ === 0 ? { kind: "tooMany" } : { kind: "files", files: [file("a.gp5")] });
    const result = await importFolders(["/one", "/two"], context);
    expect(result.first).toBe("item:a.gp5");
    expect(result.refused.map((refusal) => refusal.name)).toEqual(["one"]);
  });
});
