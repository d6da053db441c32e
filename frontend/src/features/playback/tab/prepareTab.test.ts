// The score the tab worker sends the page stands for the one it read: every corpus file, rebuilt
// on the page, gives the same model, the same performance and the same exercise summary.
import { describe, expect, it, vi } from "vitest";
import { loadCorpus } from "../../../score/corpus/load";
import { receivedScore, sendableScore } from "../../../score/scoreTransfer";
import { toTabModel } from "../../../score/tabModel";
import { stylesheetEntriesOf } from "../../../score/stylesheet";
import { fileInfoOf } from "../exercise";
import { buildPerformance } from "../midi";
import { audibleTracks } from "./tabTracks";

vi.mock("../../../bridge/bridge", async () => (await import("../../../test/backend")).bridgeMock());

describe("the score sent from the tab worker", () => {
  it.each(loadCorpus().map((c) => [c.file, c.score] as const))("%s reads back as it was sent", (_, score) => {
    const sent = structuredClone(sendableScore(score));
    const back = receivedScore(sent);
    expect(toTabModel(back)).toEqual(toTabModel(score));
    expect(stylesheetEntriesOf(back)).toEqual(stylesheetEntriesOf(score));
    expect(buildPerformance(back, audibleTracks(back))).toEqual(buildPerformance(score, audibleTracks(score)));
    expect(fileInfoOf(back, null, "x", "x")).toEqual(fileInfoOf(score, null, "x", "x"));
  });
});
