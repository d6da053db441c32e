// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { HostFiles } from "../bridge/bridge";
import { answerFileDialog, chooseFiles, handOver, largestFile } from "./handedFiles";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

function fakeHost(refuse: string[] = []) {
  const answers: [number, string[] | null][] = [];
  const host: HostFiles = {
    handOver: vi.fn(async (name: string) => {
      if (refuse.includes(name)) throw "request too large: the body may hold at most 104857600 bytes";
      return `/tmp/quavelin-files-x/1/${name}`;
    }),
    makeFolder: vi.fn(async (name: string) => `/tmp/quavelin-files-x/2/${name}`),
    answerDialog: vi.fn(async (id: number, paths: string[] | null) => void answers.push([id, paths])),
  };
  return { host, answers };
}

const ask = { id: 7, title: "Import Tabs", multiple: true, directory: false, extensions: ["gp5", "gp"] };

afterEach(() => document.body.replaceChildren());

describe("the served host's file dialog", () => {
  it("shows a file input that takes the dialog's filters, and resolves with the chosen files", async () => {
    const clicked = vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(() => undefined);
    const chosen = chooseFiles(ask);
    const input = document.querySelector("input[type=file]") as HTMLInputElement;
    expect(clicked).toHaveBeenCalled();
    expect(input.accept).toBe(".gp5,.gp");
    expect(input.multiple).toBe(true);
    const file = new File(["gp"], "a.gp5");
    Object.defineProperty(input, "files", { value: [file] });
    input.dispatchEvent(new Event("change"));
    await expect(chosen).resolves.toEqual([file]);
    expect(document.querySelector("input")).toBeNull();

    const cancelled = chooseFiles({ ...ask, multiple: false, directory: true });
    const second = document.querySelector("input[type=file]") as HTMLInputElement;
    expect(second.webkitdirectory).toBe(true);
    expect(second.accept).toBe("");
    second.dispatchEvent(new Event("cancel"));
    await expect(cancelled).resolves.toBeNull();
    clicked.mockRestore();
  });

  it("answers the dialog with the handed-over paths, leaving out a refused file", async () => {
    const { host, answers } = fakeHost(["huge.gp"]);
    const files = [new File(["1"], "one.gp"), new File(["2"], "huge.gp"), new File(["3"], "two.gp5")];
    await answerFileDialog(ask, host, async () => files);
    expect(host.handOver).toHaveBeenCalledWith("one.gp", files[0], undefined);
    expect(answers).toEqual([[7, ["/tmp/quavelin-files-x/1/one.gp", "/tmp/quavelin-files-x/1/two.gp5"]]]);
  });

  it("gives back the reason of each file that did not go over, a file over the host's limit never sent", async () => {
    const { host } = fakeHost(["refused.gp"]);
    const sized = (name: string, size: number) => {
      const file = new File(["x"], name);
      Object.defineProperty(file, "size", { value: size });
      return file;
    };
    const files = [sized("edge.gp", largestFile), sized("huge.gp", largestFile + 1), sized("refused.gp", 10)];
    expect(await handOver(files, host)).toEqual({
      paths: ["/tmp/quavelin-files-x/1/edge.gp"],
      refused: [
        { name: "huge.gp", reason: "couldn’t be read: it’s over 100 MB, larger than any Guitar Pro file" },
        { name: "refused.gp", reason: "couldn’t be read: request too large: the body may hold at most 104857600 bytes" },
      ],
    });
    expect(host.handOver).toHaveBeenCalledTimes(2);
  });

  it("hands a chosen folder's files over into one folder and answers that folder", async () => {
    const { host, answers } = fakeHost(["huge.gp"]);
    const placed = (place: string) => {
      const file = new File(["x"], place.split("/").pop()!);
      Object.defineProperty(file, "webkitRelativePath", { value: place });
      return file;
    };
    const files = [placed("Live Set/1 Intro.gp"), placed("Live Set/Encore/2 Outro.gp5")];
    await answerFileDialog({ ...ask, multiple: false, directory: true, extensions: [] }, host, async () => files);
    expect(host.makeFolder).toHaveBeenCalledWith("Live Set");
    const folder = "/tmp/quavelin-files-x/2/Live Set";
    expect(host.handOver).toHaveBeenCalledWith("1 Intro.gp", files[0], folder);
    expect(host.handOver).toHaveBeenCalledWith("Encore/2 Outro.gp5", files[1], folder);
    expect(answers).toEqual([[7, [folder]]]);
  });

  it.each([
    ["nothing is chosen", async () => null],
    ["every file is refused", async () => [new File(["2"], "huge.gp")]],
    [
      "the chooser fails",
      async () => {
        throw new Error("no document");
      },
    ],
  ])("answers the dialog cancelled when %s", async (_, choose) => {
    const { host, answers } = fakeHost(["huge.gp"]);
    await answerFileDialog(ask, host, choose).catch(() => undefined);
    expect(answers).toEqual([[7, null]]);
  });

  it("hands nothing over without a host that takes files", async () => {
    await expect(handOver([new File(["1"], "a.gp")], null)).resolves.toEqual({ paths: [], refused: [] });
  });
});
