import { describe, expect, it } from "vitest";
import { countSentences, retunedLines, stepsText, wayDescription, wayLabel } from "./retuneTexts";

const none = { up: 0, down: 0, out: 0 };

describe("retune texts", () => {
  it("names the steps and the ways", () => {
    expect([stepsText(1), stepsText(-1), stepsText(2), stepsText(-5)]).toEqual([
      "a half step higher",
      "a half step lower",
      "a whole step higher",
      "5 half steps lower",
    ]);
    const cases: [Parameters<typeof wayLabel>[0], string, string][] = [
      [{ kind: "sameFrets", shift: -1, counts: none }, "Same frets", "The whole tab sounds a half step lower."],
      [{ kind: "samePitch", shift: 0, counts: none }, "Same pitch", "The frets change. Every note fits."],
      [
        { kind: "movedToFit", shift: 2, counts: none },
        "A whole step higher",
        "Every note fits. The whole tab sounds a whole step higher, and the frets change.",
      ],
      [{ kind: "original", shift: 0, counts: none }, "Original", "The tab's own tuning."],
    ];
    for (const [way, label, description] of cases) {
      expect(wayLabel(way)).toBe(label);
      expect(wayDescription(way)).toBe(description);
    }
  });

  it("counts what moved and what was left out", () => {
    expect(countSentences({ up: 1, down: 2, out: 1 })).toBe(
      "1 note lies too low and sounds an octave higher. 2 notes lie too high and sound an octave lower. 1 note finds no free string and is left out.",
    );
    expect(retunedLines("Drop D · D A D G B E", 2, -1, { up: 3, down: 0, out: 1 })).toEqual([
      "Original: Drop D · D A D G B E · Capo 2",
      "Sounds a half step lower",
      "3 notes an octave higher",
      "1 note left out",
    ]);
    expect(retunedLines("E A D G B E", 0, 0, null)).toEqual(["Original: E A D G B E"]);
  });
});
