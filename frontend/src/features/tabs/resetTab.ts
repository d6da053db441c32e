// What "Reset Tab to Defaults" would change, one line per setting, in the words the dialog shows.
import type { Retuning } from "../../bridge/records";
import { matchTuning, pitchName, type Tuning } from "../../theory/tunings";
import { defaultPractice, type PracticeFields } from "../playback/tab";

export function retuningText(retuning: Retuning, userTunings: readonly Tuning[]): string {
  const match = matchTuning(retuning, userTunings);
  const name = match ? match.tuning.name : retuning.strings.map((p) => pitchName(p, false)).join(" ");
  const capo = match ? match.capo : retuning.capo;
  return capo > 0 ? `${name} · Capo ${capo}` : name;
}

const onOff = (on: boolean) => (on ? "on" : "off");

export function resetLines(fields: PracticeFields, retuning: Retuning | null, userTunings: readonly Tuning[]): string[] {
  const lines: string[] = [];
  if (fields.speed !== defaultPractice.speedPercent) lines.push(`Speed ${fields.speed} %`);
  const loop = fields.loop ? fields.selection : null;
  if (loop) lines.push(loop.first === loop.last ? `Loop bar ${loop.first + 1}` : `Loop bars ${loop.first + 1}–${loop.last + 1}`);
  if (fields.countIn !== defaultPractice.countIn) lines.push(`Count-in ${onOff(fields.countIn)}`);
  if (fields.click !== defaultPractice.click) lines.push(`Click ${onOff(fields.click)}`);
  const { mix } = fields;
  if (mix.volumes.size > 0 || mix.muted.size > 0 || mix.soloed.size > 0) lines.push("Instrument Tracks");
  if (fields.clickVolume !== defaultPractice.clickVolume) lines.push(`Metronome ${fields.clickVolume} %`);
  if (retuning) lines.push(`Tuning ${retuningText(retuning, userTunings)}`);
  return lines;
}
