// What a staff drawer is given for one laid-out line and what it gives back.
import type { TabBeat, TabModel, TabStyle, TabTrack } from "../../score/tabModel";
import type { Ink } from "./bounds";
import type { Glyph, Mark } from "./elements";
import type { BarPlan, Furniture } from "./plan";

export interface TextStyle {
  size: number;
  bold?: boolean;
  italic?: boolean;
}
export type MeasureText = (text: string, style: TextStyle) => number;

export type ViewKind = "tab" | "standard" | "percussion";
export interface View {
  kind: ViewKind;
  staff: number;
}

export interface PlacedBar {
  index: number;
  last: number;
  plan: BarPlan;
  x: number;
  width: number;
  // left edge of the first column's room: x + lead + barStart
  lead: number;
  // absolute x of each column
  colX: number[];
  furniture: Furniture;
  // the furniture whose end and tail close this box (the last bar of a multi-bar rest)
  closing: Furniture;
  header: number;
  lineStart: boolean;
  // where each beat of the bar ends, by staff, once asked for
  ends: (Map<TabBeat, number> | undefined)[];
}

export interface LineContext {
  model: TabModel;
  track: TabTrack;
  style: TabStyle;
  bars: PlacedBar[];
  width: number;
  measureText: MeasureText;
  // the view is the first placed one
  first: boolean;
}

export interface Shape {
  height: number;
  dots: [number, number];
  timeSigSize: number;
  // room between the numerator and the denominator, past their touching
  timeSigGap?: number;
}

export interface StaffDrawing {
  glyphs: Glyph[];
  shape: Shape;
  above: number;
  below: number;
  marks: Mark[];
  marksBelow: Mark[];
  // when every path among glyphs noted its ink here as it was drawn
  pathInk?: Ink;
}
