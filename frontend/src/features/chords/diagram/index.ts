// Stand-in chord diagram: a box with the chord's name, until the drawn diagram arrives.
/* eslint-disable @typescript-eslint/no-unused-vars -- the stand-in keeps the real signatures */
import { createElement } from "react";
import type { ChordEntry, Voicing } from "../../../theory/chordCatalogue";

export type DotsMode = "fingers" | "notes" | "degrees";

export interface ChordDiagramProps {
  entry?: ChordEntry | null;
  shape?: Voicing | null;
  name?: string;
  texts?: readonly (string | null)[];
  size?: "small" | "medium" | "large" | "huge";
  showName?: boolean;
  plain?: boolean;
  roomForSecondName?: boolean;
  held?: string;
  strings?: number;
}

const widths = { small: 52, medium: 84, large: 150, huge: 210 };

export function ChordDiagram({ entry, shape, name, size = "large", showName, held }: ChordDiagramProps) {
  const title = name ?? entry?.name ?? "Unknown chord";
  const width = widths[size];
  const label = entry && !shape ? `${title}: no voicing` : entry || shape ? `${title} chord diagram` : "Unknown chord";
  return createElement(
    "figure",
    { className: "m-0 flex flex-col items-center gap-1" },
    createElement(
      "svg",
      { role: "img", "aria-label": label, width, height: width * 1.2, viewBox: "0 0 100 120" },
      createElement("rect", { x: 2, y: 2, width: 96, height: 116, fill: "none", stroke: "currentColor" }),
      createElement(
        "text",
        { x: 50, y: 60, textAnchor: "middle", fontSize: 14, fill: "currentColor" },
        shape ? shape.frets.map((f) => f ?? "x").join(" ") : "",
      ),
    ),
    showName
      ? createElement(
          "figcaption",
          { className: "text-center text-callout" },
          title,
          held ? createElement("div", null, held) : null,
        )
      : null,
  );
}

export function diagramTexts(
  _voicing: Voicing,
  _stringPitches: readonly number[],
  _mode: DotsMode,
  _entry?: ChordEntry,
): (string | null)[] | undefined {
  return undefined;
}
