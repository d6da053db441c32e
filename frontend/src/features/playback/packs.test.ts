import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, fakeListen, resetBackend } from "../../test/backend";
import { resetQueryClient } from "../../bridge/query";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { cachedBeatsKit, followBeatsKit } = await import("./packs");

describe("the drum beats' kit", () => {
  beforeEach(() => {
    resetBackend();
    resetQueryClient();
  });

  it("is fetched once it is followed, and an event overrides an answer still on its way", async () => {
    let answer: (value: unknown) => void = () => undefined;
    backend.answers.set("beats_kit_pack", () => new Promise((resolve) => (answer = resolve)));
    await followBeatsKit();
    expect(backend.order).toEqual(["listen:beats-kit", "beats_kit_pack"]);
    expect(cachedBeatsKit()).toBeNull();
    backend.emit("beats-kit", "quavelin-drums");
    answer(null);
    await vi.waitFor(() => expect(cachedBeatsKit()).toBe("quavelin-drums"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(cachedBeatsKit()).toBe("quavelin-drums");
  });

  it("logs a subscription that fails and still asks once", async () => {
    fakeListen.mockRejectedValueOnce("no events");
    backend.answers.set("beats_kit_pack", "quavelin-drums");
    await followBeatsKit();
    await vi.waitFor(() => expect(cachedBeatsKit()).toBe("quavelin-drums"));
    expect(backend.callsOf("plugin:log|log")).toEqual([
      expect.objectContaining({ level: 5, message: "the kit can't be followed: no events", location: "drum beats" }),
    ]);
  });
});
