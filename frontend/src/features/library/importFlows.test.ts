import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";
import type { FolderFile, FolderFiles } from "../../bridge/records";
import {
  baseName,
  chooseHandedImport,
  classifyImportPaths,
  handOverDropped,
  importFolder,
  importFolders,
  refusalText,
  sortByParts,
  tooManyReason,
  withRefused,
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
  it("keeps folders and Guitar Pro files, refuses other files by name, and asks nothing for no paths", async () => {
    const pathKinds = vi.fn(async () => ["folder", "file", "file", "other", "file"] as const);
    const library = { pathKinds: async (paths: string[]) => [...(await pathKinds())].slice(0, paths.length) };
    const notTab = (name: string) => ({ name, reason: "isn’t a Guitar Pro file Quavelin can read.", folder: false });
    expect(await classifyImportPaths(library, ["/a", "/b.GP5", "/m/c.txt", "/d.gp", "/e.gpx"])).toEqual({
      folders: ["/a"],
      files: ["/b.GP5", "/e.gpx"],
      refused: [notTab("c.txt")],
    });
    // a text file alone is still something to tell the user about; what is neither file nor folder is not
    expect(await classifyImportPaths({ pathKinds: async () => ["file"] }, ["/notes.txt"])).toEqual({
      folders: [],
      files: [],
      refused: [notTab("notes.txt")],
    });
    expect(await classifyImportPaths({ pathKinds: async () => ["other"] }, ["/gone.gp"])).toBeNull();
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

// A browser's entries of a dropped folder: each folder gives its entries in batches of two, then none.
type FakeEntry = { name: string; isFile: boolean; isDirectory: boolean };
function fileEntry(name: string, size = 1, unreadable = false): FakeEntry {
  const file = new File(["x"], name);
  Object.defineProperty(file, "size", { value: size });
  return {
    name,
    isFile: true,
    isDirectory: false,
    file: (done: (file: File) => void, fail: (error: Error) => void) =>
      unreadable ? fail(new Error("A requested file could not be read")) : done(file),
  } as FakeEntry;
}
function folderEntry(name: string, children: FakeEntry[], unreadable = false): FakeEntry {
  return {
    name,
    isFile: false,
    isDirectory: true,
    createReader: () => {
      let at = 0;
      return {
        readEntries: (done: (batch: FakeEntry[]) => void, fail: (error: Error) => void) => {
          if (unreadable) return fail(new Error("not readable"));
          done(children.slice(at, at + 2));
          at += 2;
        },
      };
    },
  } as FakeEntry;
}

function servedHost() {
  return {
    handOver: vi.fn(async (name: string, _bytes: Blob, folder?: string) => `${folder ?? "/run/1"}/${name}`),
    makeFolder: vi.fn(async (name: string) => `/run/2/${name}`),
    answerDialog: vi.fn(async () => undefined),
  };
}

describe("a browser's files, handed over before the import", () => {
  const notTab = (name: string) => ({ name, reason: "isn’t a Guitar Pro file Quavelin can read.", folder: false });
  const tooLarge = (name: string) => ({
    name,
    reason: "couldn’t be read: it’s over 100 MB, larger than any Guitar Pro file",
    folder: false,
  });

  it("walks a dropped folder for its Guitar Pro files, and refuses by name what can't go", async () => {
    const host = servedHost();
    const dropped = [
      folderEntry("Live Set", [
        fileEntry("1 Intro.gp"),
        folderEntry(".git", [fileEntry("hidden.gp")]),
        fileEntry("cover.jpg"),
        folderEntry("Encore", [fileEntry("2 Outro.gp5"), fileEntry("3 Huge.gp", 104_857_601)]),
        folderEntry("Locked", [fileEntry("x.gp")], true),
        fileEntry("4 Lost.gpx", 1, true),
      ]),
      fileEntry("Loose.gp4"),
      fileEntry("notes.txt"),
    ];
    const handed = await handOverDropped({ files: [], entries: dropped as unknown as FileSystemEntry[] }, host);
    expect(host.makeFolder).toHaveBeenCalledWith("Live Set");
    expect(host.handOver.mock.calls.map(([name, , folder]) => [name, folder])).toEqual([
      ["1 Intro.gp", "/run/2/Live Set"],
      ["Encore/2 Outro.gp5", "/run/2/Live Set"],
      ["Loose.gp4", undefined],
    ]);
    expect(handed).toEqual({
      paths: ["/run/2/Live Set", "/run/1/Loose.gp4"],
      refused: [
        { name: "4 Lost.gpx", reason: "couldn’t be read: A requested file could not be read", folder: false },
        tooLarge("3 Huge.gp"),
        notTab("notes.txt"),
      ],
    });
  });

  it("hands over one file more than a folder import takes, so that the import refuses it as too many", async () => {
    const host = servedHost();
    const many = Array.from({ length: 520 }, (_, n) => fileEntry(`${n}.gp5`));
    const handed = await handOverDropped(
      { files: [], entries: [folderEntry("Big", many)] as unknown as FileSystemEntry[] },
      host,
    );
    expect(host.handOver).toHaveBeenCalledTimes(501);
    expect(handed.paths).toEqual(["/run/2/Big"]);
  });

  it("takes a drop's files without entries by name, and a chosen folder's files into one folder", async () => {
    const host = servedHost();
    const files = [new File(["x"], "a.gp"), new File(["x"], "b.pdf")];
    expect(await handOverDropped({ files, entries: [] }, host)).toEqual({ paths: ["/run/1/a.gp"], refused: [notTab("b.pdf")] });

    const placed = (place: string) => {
      const chosen = new File(["x"], place.split("/").pop()!);
      Object.defineProperty(chosen, "webkitRelativePath", { value: place });
      return chosen;
    };
    const ask = { title: "Import Tab Folder", multiple: false, directory: true, extensions: [] };
    const chosen = [placed("Set/1.gp"), placed("Set/notes.txt"), placed("Set/.hidden/2.gp")];
    expect(await chooseHandedImport(ask, host, async () => chosen)).toEqual({ paths: ["/run/2/Set"], refused: [] });
    expect(host.handOver).toHaveBeenLastCalledWith("1.gp", chosen[0], "/run/2/Set");
    // a folder with nothing to import still goes, for the import to say so
    expect(await chooseHandedImport(ask, host, async () => [placed("Empty/notes.txt")])).toEqual({
      paths: ["/run/2/Empty"],
      refused: [],
    });
    expect(await chooseHandedImport(ask, host, async () => null)).toBeNull();
  });

  it("puts the refusals made before a classification first", () => {
    const choice = { folders: ["/f"], files: ["/a.gp"], refused: [notTab("c.txt")] };
    expect(withRefused(choice, [tooLarge("h.gp")])).toEqual({ ...choice, refused: [tooLarge("h.gp"), notTab("c.txt")] });
    expect(withRefused(null, [tooLarge("h.gp")])).toEqual({ folders: [], files: [], refused: [tooLarge("h.gp")] });
    expect(withRefused(null, [])).toBeNull();
  });
});
