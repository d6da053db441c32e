// Fixed-width text measuring and alphaTex models for the notation tests and benchmarks.
import { scoreFromTex } from "../tabs/fixtures";
import { toTabModel, type TabModel } from "../tabs/tabModel";
import type { MeasureText } from "./staffTypes";

export const fixedMeasure: MeasureText = (text, { size }) => text.length * size * 0.6;

export function modelFromTex(tex: string): TabModel {
  return toTabModel(scoreFromTex(tex));
}
