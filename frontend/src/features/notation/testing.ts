// Fixed-width text measuring and alphaTex models for the notation tests and benchmarks.
import { scoreFromTex } from "../../score/fixtures";
import { toTabModel, type TabModel } from "../../score/tabModel";
import type { MeasureText } from "./staffTypes";

export const fixedMeasure: MeasureText = (text, { size }) => text.length * size * 0.6;

export function modelFromTex(tex: string): TabModel {
  return toTabModel(scoreFromTex(tex));
}
