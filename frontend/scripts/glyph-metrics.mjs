// Writes src/features/notation/glyphMetrics.json: for every music glyph the notation draws, its
// codepoint, advance and bounding box read from the Bravura font that is served (so the metrics
// match the font the page shows) and its anchors from alphaTab's SMuFL data. All in staff spaces.
//   node scripts/glyph-metrics.mjs (npm run glyph-metrics)
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath, pathToFileURL } from "node:url";
import opentype from "opentype.js";
import { EngravingSettings, model } from "@coderline/alphatab";

// the test runner gives the folder; a plain run the file address
const root = `${import.meta.dirname ?? fileURLToPath(new URL(".", import.meta.url))}/../`;
const fontFile = `${root}node_modules/@coderline/alphatab/dist/font/Bravura.otf`;
const out = `${root}src/features/notation/glyphMetrics.json`;

const names = [
  ...["DoubleWhole", "Whole", "Half", "Quarter", "8th", "16th", "32nd", "64th", "128th"].map((v) => `rest${v}`),
  ...["8th", "16th", "32nd", "64th", "128th"].flatMap((v) => [`flag${v}Up`, `flag${v}Down`]),
  ...Array.from({ length: 10 }, (_, i) => `timeSig${i}`),
  "fermataAbove",
  "fermataShortAbove",
  "fermataLongAbove",
  "stringsDownBow",
  "stringsUpBow",
  "segno",
  "coda",
  ...["Accent", "Marcato", "Tenuto", "Staccato"].flatMap((a) => [`artic${a}Above`, `artic${a}Below`]),
  "tremolo1",
  "tremolo2",
  "tremolo3",
  "tremolo4",
  "metNoteQuarterUp",
  "metAugmentationDot",
  "guitarVibratoStroke",
  "guitarWideVibratoStroke",
  "guitarGolpe",
  "gClef",
  "gClef8vb",
  "gClef8va",
  "gClef15mb",
  "gClef15ma",
  "fClef",
  "fClef8vb",
  "fClef8va",
  "fClef15mb",
  "fClef15ma",
  "cClef",
  "cClef8vb",
  "unpitchedPercussionClef1",
  // plain, dead, harmonic and triangle heads for black, half and whole values
  ...["", "X", "Diamond", "TriangleUp"].flatMap((kind) => ["Black", "Half", "Whole"].map((v) => `notehead${kind}${v}`)),
  ...["DoubleWhole", "DiamondWhite", "CircleSlash", "CircleX", "HeavyX", "HeavyXHat", "SlashedBlack2"].map((v) => `notehead${v}`),
  ...["", "Left", "Right"].map((side) => `noteheadParenthesis${side}`),
  "accidentalSharp",
  "accidentalFlat",
  "accidentalNatural",
  "accidentalDoubleSharp",
  "accidentalDoubleFlat",
  "augmentationDot",
  "wiggleArpeggiatoUp",
  "wiggleArpeggiatoUpArrow",
  "wiggleArpeggiatoDown",
  "wiggleArpeggiatoDownArrow",
  "brace",
  "ottavaAlta",
  "ottavaBassaVb",
  "quindicesimaAlta",
  "quindicesimaBassaMb",
  "pictEdgeOfCymbal",
  "dynamicPPPPPP",
  "dynamicPPPPP",
  "dynamicPPPP",
  "dynamicPPP",
  "dynamicPP",
  "dynamicPiano",
  "dynamicMP",
  "dynamicMF",
  "dynamicForte",
  "dynamicFF",
  "dynamicFFF",
  "dynamicFFFF",
  "dynamicFFFFF",
  "dynamicFFFFFF",
  "dynamicSforzando1",
  "dynamicSforzandoPiano",
  "dynamicSforzandoPianissimo",
  "dynamicFortePiano",
  "dynamicRinforzando1",
  "dynamicRinforzando2",
  "dynamicSforzato",
  "dynamicSforzatoFF",
  "dynamicForzando",
  "dynamicNiente",
  "dynamicSforzatoPiano",
  "repeat1Bar",
  "repeat2Bars",
];

// Codepoints (from the SMuFL glyph list) of the glyphs that alphaTab's symbol list does not name.
const ownCodepoints = {
  noteheadParenthesisLeft: 0xe0f5,
  noteheadParenthesisRight: 0xe0f6,
  quindicesimaBassaMb: 0xe51d,
  wiggleArpeggiatoUp: 0xeaa9,
  wiggleArpeggiatoDown: 0xeaaa,
  wiggleArpeggiatoUpArrow: 0xeaad,
  wiggleArpeggiatoDownArrow: 0xeaae,
};

const symbols = model.MusicFontSymbol;
function codepointOf(name) {
  const own = ownCodepoints[name];
  if (own !== undefined) return own;
  const key = name[0].toUpperCase() + name.slice(1);
  const cp = symbols[key];
  if (typeof cp !== "number") throw new Error(`no codepoint for ${name}`);
  return cp;
}

export function glyphMetricsText() {
  const bytes = readFileSync(fontFile);
  const font = opentype.parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  const perSpace = font.unitsPerEm / 4;
  const smufl = EngravingSettings.bravuraMetadata;
  const round = (v) => Math.round(v * 1000) / 1000;

  const glyphs = {};
  for (const name of names) {
    const cp = codepointOf(name);
    const glyph = font.charToGlyph(String.fromCodePoint(cp));
    if (!glyph || glyph.index === 0) throw new Error(`the font has no glyph for ${name} (U+${cp.toString(16)})`);
    const box = glyph.getBoundingBox();
    const known = smufl.glyphBBoxes[name];
    if (name in ownCodepoints && known && Math.abs(known.bBoxNE[0] - box.x2 / perSpace) > 0.01)
      throw new Error(`U+${cp.toString(16)} does not look like ${name}`);
    const anchors = {};
    for (const [k, v] of Object.entries(smufl.glyphsWithAnchors[name] ?? {})) anchors[k] = v.map(round);
    glyphs[name] = {
      cp,
      advance: round(glyph.advanceWidth / perSpace),
      ne: [round(box.x2 / perSpace), round(box.y2 / perSpace)],
      sw: [round(box.x1 / perSpace), round(box.y1 / perSpace)],
      ...(Object.keys(anchors).length > 0 ? { anchors } : {}),
    };
  }
  const version = (font.names.windows ?? font.names.macintosh)?.version?.en ?? "";
  // One glyph a line, so a regenerated file diffs by glyph.
  const lines = Object.entries(glyphs).map(([k, v]) => `  ${JSON.stringify(k)}: ${JSON.stringify(v)}`);
  return `{\n "font": ${JSON.stringify(version)},\n "glyphs": {\n${lines.join(",\n")}\n }\n}\n`;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  writeFileSync(out, glyphMetricsText());
  console.log(`glyph metrics written to ${out}`);
}
