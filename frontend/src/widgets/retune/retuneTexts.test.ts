import { describe, expect, it } from "vitest";
import { scoreFromTex } from "../../score/fixtures";
import { retuneTrackInfos } from "../../features/playback/tab";
import { countSentences, retunedLines, stepsText, tuningBackNote, wayDescription, wayLabel } from "./retuneTexts";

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

describe("the note on the tracks a new retuning lets go", () => {
  // two guitars in standard tuning (the second capoed in one case), a bass and a singer in the guitars' tuning
  const band = (capo = "") => `\\track "Rhythm" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) . 0.6.4 3.5.4 5.4.2 |
\\track "Lead" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) ${capo} . 5.1.4 7.1.4 8.2.2 |
\\track "Bass" \\instrument 33 \\staff {tabs} \\tuning (G2 D2 A1 E1) . 0.4.2 3.4.2 |
\\track "Vocals" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) . 0.1.1 |`;
  const names = ["Rhythm", "Lead", "Bass", "Vocals"];
  const audible = new Set([0, 1, 2]);
  const guitar = [40, 45, 50, 55, 59, 64];
  const bass = [28, 33, 38, 43];
  const down = (strings: number[]) => strings.map((s) => s - 1);
  const tuningName = (strings: readonly number[]) =>
    strings[0] === 40 ? "Standard" : strings[0] === 39 ? "Eb Standard" : "Other";
  const onGuitars = (shift: number, strings = down(guitar)) => ({ track: 0, strings, capo: 0, shift });
  const onBass = (shift: number) => ({ track: 2, strings: bass.map((s) => s + shift), capo: 0, shift });

  it.each([
    ["the guitars' own tuning back, the bass kept", band(), onGuitars(0), null, "Rhythm and Lead go back to Standard."],
    [
      "the bass moved down: the guitars play their frets a half step down",
      band(),
      onGuitars(0),
      onBass(-1),
      "Rhythm and Lead go back to the file's frets, in Eb Standard.",
    ],
    ["the guitars were already moved down with their frets: they end as they were", band(), onGuitars(-1), onBass(-1), null],
    ["moved down with their frets, the bass now kept", band(), onGuitars(-1), null, "Rhythm and Lead go back to Standard."],
    [
      "only the track in the stored retuning's tuning is named",
      band("\\capo 2"),
      onGuitars(0),
      null,
      "Rhythm goes back to Standard.",
    ],
    ["no stored retuning", band(), null, onBass(-1), null],
  ])("%s", (_, tex, stored, next, note) => {
    const tracks = retuneTrackInfos(scoreFromTex(tex));
    expect(tuningBackNote({ tracks, names, audible, shown: 2, stored, next, tuningName })).toBe(note);
  });

  it("is silent for the tracks the shown track shares its tuning with, and names a capo", () => {
    const tracks = retuneTrackInfos(scoreFromTex(band("\\capo 2")));
    const stored = { track: 1, strings: down(guitar), capo: 2, shift: 0 };
    expect(tuningBackNote({ tracks, names, audible, shown: 1, stored, next: null, tuningName })).toBeNull();
    expect(tuningBackNote({ tracks, names, audible, shown: 0, stored, next: null, tuningName })).toBe(
      "Lead goes back to Standard · Capo 2.",
    );
  });
});
