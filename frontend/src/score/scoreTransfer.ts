// A read score sent from the tab worker to the page, so that the page does not read the file again.
// alphaTab's objects are not plain data: the score goes as alphaTab's own JSON form (a string, which
// a worker hands over far quicker than the object tree), with the file's stylesheet entries beside
// it, which alphaTab does not keep.
import { model, type Settings } from "@coderline/alphatab";
import { quietSettings } from "./settings";
import { keepStylesheetEntries, stylesheetEntriesOf, type StylesheetValue } from "./stylesheet";

export interface SentScore {
  json: string;
  stylesheet: [string, StylesheetValue][];
}

export function sendableScore(score: model.Score): SentScore {
  return { json: model.JsonConverter.scoreToJson(score), stylesheet: [...stylesheetEntriesOf(score)] };
}

// alphaTab's settings take a third of a small score's rebuilding to make, and the rebuilding only
// reads them: one serves every score.
let readSettings: Settings | null = null;

export function receivedScore(sent: SentScore): model.Score {
  readSettings ??= quietSettings();
  const score = model.JsonConverter.jsonToScore(sent.json, readSettings);
  keepStylesheetEntries(score, new Map(sent.stylesheet));
  return score;
}
