import { describe, expect, it, vi } from "vitest";
import { warmUpReader } from "./warmUp";

vi.mock("../../../../bridge/bridge", async () => (await import("../../../../test/backend")).bridgeMock());

describe("the tab worker's warm-up", () => {
  // a tab that alphaTab or our reader came to refuse would leave every first reading cold, unseen
  it("reads its own small tab through to a performance", async () => {
    expect(await warmUpReader()).toBe(true);
  });
});
