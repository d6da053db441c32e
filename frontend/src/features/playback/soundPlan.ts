// Which sound plays each track: a sampled instrument of a sound pack (with a pack tone for guitars
// and basses) or a General-MIDI program.
import { invoke } from "../../bridge/bridge";
import type { JsonRecord, PackIndexEntry, TrackSound, TrackSoundName } from "../../bridge/records";
import type { PieceSounds } from "./engineScore";
import type { TabModel } from "../../score/tabModel";

// prettier-ignore
export const gmProgramNames: readonly string[] = [
  "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano", "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
  "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
  "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
  "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)", "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
  "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass", "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
  "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
  "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2", "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
  "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "Synth Brass 1", "Synth Brass 2",
  "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet",
  "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
  "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)", "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
  "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
  "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
  "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle", "Shanai",
  "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
  "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause", "Gunshot",
];

export const gmFamilies: readonly string[] = [
  "Piano",
  "Chromatic Percussion",
  "Organ",
  "Guitar",
  "Bass",
  "Strings",
  "Ensemble",
  "Brass",
  "Reed",
  "Pipe",
  "Synth Lead",
  "Synth Pad",
  "Synth Effects",
  "Ethnic",
  "Percussive",
  "Sound Effects",
];

export function programName(n: number): string {
  return gmProgramNames[n] ?? `Program ${n}`;
}

export type SoundKey = TrackSoundName | "kit";
export const trackSounds: Record<SoundKey, { role: string; use: string; name: string }> = {
  distortion: { role: "electric", use: "high_gain", name: "Distortion" },
  crunch: { role: "electric", use: "crunch", name: "Crunch" },
  clean: { role: "electric", use: "clean", name: "Clean" },
  bass: { role: "bass", use: "bass", name: "Bass" },
  kit: { role: "drums", use: "drum_room", name: "Drums" },
};
export const choosableSounds: readonly TrackSoundName[] = ["distortion", "crunch", "clean", "bass"];
export const acousticProgram = 25;

export interface SoundTrack {
  index: number;
  program: number;
  percussion: boolean;
  stringed: boolean;
}

export type TrackSoundChoice = "file" | { program: number } | { sound: SoundKey };
export interface PackInstrument {
  pack: string;
  instrument: string;
}
export type ResolvedSound = { program: number } | { sound: SoundKey; instrument: PackInstrument };
export type PlanEntry =
  | { kind: "gm"; program: number }
  | {
      kind: "pack";
      slot: number;
      instrument: PackInstrument;
      role: string;
      tone: { pack: string; tone: string } | null;
    };
export interface SoundPlan {
  slots: PackInstrument[];
  tracks: Map<number, PlanEntry>;
}

export function choiceFromStored(stored: Pick<TrackSound, "sound" | "program">): TrackSoundChoice {
  if (stored.sound === null && stored.program === null) return "file";
  if (stored.sound === null) return { program: stored.program! };
  return { sound: stored.sound };
}

export function storedFromChoice(track: number, choice: TrackSoundChoice): TrackSound {
  if (choice === "file") return { track, sound: null, program: null };
  if ("program" in choice) return { track, sound: null, program: choice.program };
  return { track, sound: choice.sound === "kit" ? null : choice.sound, program: null };
}

export function choicesByTrack(stored: readonly TrackSound[]): Map<number, TrackSoundChoice> {
  return new Map(stored.map((s) => [s.track, choiceFromStored(s)]));
}

export function usablePacks(index: readonly PackIndexEntry[]): PackIndexEntry[] {
  return index.filter((p) => p.id !== null && p.broken === null);
}

export function instrumentsOfRole(index: readonly PackIndexEntry[], role: string) {
  return usablePacks(index).flatMap((p) =>
    p.instruments.filter((i) => i.role === role).map((i) => ({ pack: p.id!, instrument: i.id, name: i.name, uses: i.uses })),
  );
}

export function toneUseForProgram(program: number, percussion: boolean): string | null {
  if (percussion) return "drum_room";
  if (program === 29) return "crunch";
  if (program === 30) return "high_gain";
  if ([26, 27, 28, 31].includes(program)) return "clean";
  if (program >= 32 && program <= 39) return "bass";
  return null;
}

export function toneUseFallbacks(use: string | null): string[] {
  if (use === "high_gain") return ["high_gain", "crunch", "clean"];
  if (use === "crunch") return ["crunch", "clean"];
  return use === null ? [] : [use];
}

export function instrumentForSound(index: readonly PackIndexEntry[], track: SoundTrack, key: SoundKey): PackInstrument | null {
  if (key === "kit" ? !track.percussion : track.percussion || !track.stringed) return null;
  const sound = trackSounds[key];
  const candidates = instrumentsOfRole(index, sound.role);
  const pick = (sound.role === "electric" && candidates.find((c) => c.uses.includes(sound.use))) || candidates[0];
  return pick ? { pack: pick.pack, instrument: pick.instrument } : null;
}

export function defaultSoundOf(track: SoundTrack): SoundKey | null {
  if (track.percussion) return "kit";
  const use = toneUseForProgram(track.program, false);
  return choosableSounds.find((k) => trackSounds[k].use === use) ?? null;
}

export function resolveTrackSound(index: readonly PackIndexEntry[], track: SoundTrack, choice: TrackSoundChoice): ResolvedSound {
  if (choice !== "file" && "program" in choice) return { program: track.percussion ? 0 : choice.program };
  const tries = [choice !== "file" ? choice.sound : null, defaultSoundOf(track)];
  for (const key of tries) {
    if (!key) continue;
    const instrument = instrumentForSound(index, track, key);
    if (instrument) return { sound: key, instrument };
  }
  return { program: track.program };
}

export function toneForUse(index: readonly PackIndexEntry[], use: string | null, preferred: string) {
  const usable = usablePacks(index);
  const ordered = [...usable.filter((p) => p.id === preferred), ...usable.filter((p) => p.id !== preferred)];
  for (const u of toneUseFallbacks(use))
    for (const pack of ordered) {
      const tone = pack.tones.find((t) => t.use === u);
      if (tone) return { pack: pack.id!, tone: tone.id };
    }
  return null;
}

export function buildSoundPlan(
  tracks: readonly SoundTrack[],
  choices: ReadonlyMap<number, TrackSoundChoice>,
  index: readonly PackIndexEntry[],
): SoundPlan {
  const plan: SoundPlan = { slots: [], tracks: new Map() };
  for (const track of tracks) {
    const resolved = resolveTrackSound(index, track, choices.get(track.index) ?? "file");
    if ("program" in resolved) {
      plan.tracks.set(track.index, { kind: "gm", program: resolved.program });
      continue;
    }
    const { pack, instrument } = resolved.instrument;
    let slot = plan.slots.findIndex((s) => s.pack === pack && s.instrument === instrument);
    if (slot < 0) slot = plan.slots.push(resolved.instrument) - 1;
    const sound = trackSounds[resolved.sound];
    plan.tracks.set(track.index, {
      kind: "pack",
      slot,
      instrument: resolved.instrument,
      role: sound.role,
      tone: toneForUse(index, sound.use, pack),
    });
  }
  return plan;
}

export function preparePacks(
  slots: readonly PackInstrument[],
  tones: readonly JsonRecord[] = [],
  owner: "tab" | "reference" = "tab",
): Promise<(string | null)[]> {
  return invoke("packs_prepare", { slots: slots.map((s) => ({ ...s })), tones: [...tones], owner });
}

// The slot of each pack track whose instrument is ready; the others play by General MIDI.
export async function prepareSoundPlan(
  plan: SoundPlan,
  channels: ReadonlyMap<number, [number, number]>,
): Promise<Map<number, number>> {
  const tones: JsonRecord[] = [];
  for (const [track, entry] of plan.tracks) {
    const primary = channels.get(track)?.[0];
    if (entry.kind === "pack" && entry.tone && primary !== undefined) tones.push({ channel: primary, ...entry.tone });
  }
  let answers: unknown[];
  try {
    const answer: unknown = await preparePacks(plan.slots, tones, "tab");
    answers = Array.isArray(answer) ? answer : [];
  } catch (error) {
    answers = plan.slots.map(() => String(error));
  }
  const ready = new Map<number, number>();
  for (const [track, entry] of plan.tracks)
    if (entry.kind === "pack" && answers[entry.slot] === null) ready.set(track, entry.slot);
  return ready;
}

export function pieceSounds(model: TabModel, plan: SoundPlan, slots?: ReadonlyMap<number, number>): PieceSounds {
  const all = new Map<number, number>();
  const programs = new Map<number, number>();
  for (const [track, entry] of plan.tracks) {
    if (entry.kind === "pack") all.set(track, entry.slot);
    else programs.set(track, entry.program);
  }
  return { model, slots: slots ?? all, programs };
}

export function samePlan(a: SoundPlan | null, b: SoundPlan | null): boolean {
  const text = (p: SoundPlan | null) => (p ? JSON.stringify([p.slots, [...p.tracks].sort((x, y) => x[0] - y[0])]) : "null");
  return text(a) === text(b);
}

export function soundValue(track: SoundTrack, resolved: ResolvedSound): string {
  if ("sound" in resolved) return resolved.sound;
  return track.percussion ? "gm" : `gm:${resolved.program}`;
}

export type SoundMarker = "plain" | "chosen" | "hint";

export function soundMarker(
  track: SoundTrack,
  choice: TrackSoundChoice | undefined,
  entry: PlanEntry | undefined,
  index: readonly PackIndexEntry[],
): SoundMarker {
  if (choice !== undefined) {
    const value = (c: TrackSoundChoice) => soundValue(track, resolveTrackSound(index, track, c));
    return value(choice) === value("file") ? "plain" : "chosen";
  }
  const offered = instrumentsOfRole(index, "electric").length + instrumentsOfRole(index, "bass").length > 0;
  const hint =
    track.stringed && !track.percussion && track.program >= 24 && track.program <= 39 && entry?.kind === "gm" && offered;
  return hint ? "hint" : "plain";
}

export function soundLabel(
  track: SoundTrack,
  choice: TrackSoundChoice | undefined,
  entry: PlanEntry | undefined,
  index: readonly PackIndexEntry[],
): string {
  if (!entry) return "";
  if (entry.kind === "gm") return `${track.percussion ? "Drum kit" : programName(entry.program)} · General MIDI`;
  const resolved = resolveTrackSound(index, track, choice ?? "file");
  const pack = index.find((p) => p.id === entry.instrument.pack);
  const instrument = pack?.instruments.find((i) => i.id === entry.instrument.instrument)?.name ?? entry.instrument.instrument;
  const tonePack = entry.tone ? index.find((p) => p.id === entry.tone!.pack) : undefined;
  const tone = entry.tone ? (tonePack?.tones.find((t) => t.id === entry.tone!.tone)?.name ?? entry.tone.tone) : "";
  const name = "sound" in resolved ? trackSounds[resolved.sound].name : "";
  return [name, instrument, tone].filter((part) => part !== "").join(" · ");
}

export interface SoundMenuItem {
  value: string;
  label: string;
  usage: string;
  tab: boolean;
  choice: TrackSoundChoice;
}

export interface SoundMenu {
  checked: string;
  sounds: SoundMenuItem[];
  generalMidi:
    | { kind: "kit"; item: SoundMenuItem }
    | {
        kind: "families";
        families: { name: string; items: SoundMenuItem[]; tab: boolean }[];
        tab: boolean;
        chosen: string | null;
      };
}

export function soundMenu(track: SoundTrack, choice: TrackSoundChoice, index: readonly PackIndexEntry[]): SoundMenu {
  const own = soundValue(track, resolveTrackSound(index, track, "file"));
  const item = (value: string, label: string, usage: string, choiceOf: TrackSoundChoice): SoundMenuItem => {
    const tab = value === own;
    return { value, label, usage, tab, choice: tab ? "file" : choiceOf };
  };
  const keys: SoundKey[] = track.percussion ? ["kit"] : [...choosableSounds];
  const sounds = keys
    .filter((k) => instrumentForSound(index, track, k))
    .map((k) => item(k, trackSounds[k].name, k, k === "kit" ? "file" : { sound: k }));
  if (track.stringed && !track.percussion) {
    const acoustic = item(soundValue(track, { program: acousticProgram }), "Acoustic", "acoustic", { program: acousticProgram });
    const bass = sounds.findIndex((s) => s.value === "bass");
    sounds.splice(bass < 0 ? sounds.length : bass, 0, acoustic);
  }
  const generalMidi: SoundMenu["generalMidi"] = track.percussion
    ? { kind: "kit", item: item("gm", "General MIDI", "gm", { program: 0 }) }
    : (() => {
        const families = gmFamilies.map((name, f) => {
          const items = Array.from({ length: 8 }, (_, k) =>
            item(soundValue(track, { program: 8 * f + k }), programName(8 * f + k), "gm", { program: 8 * f + k }),
          );
          return { name, items, tab: items.some((i) => i.tab) };
        });
        const chosen = choice !== "file" && "program" in choice ? programName(choice.program) : null;
        return { kind: "families", families, tab: families.some((f) => f.tab), chosen };
      })();
  return { checked: soundValue(track, resolveTrackSound(index, track, choice)), sounds, generalMidi };
}

export function soundMenuItem(menu: SoundMenu, value: string): SoundMenuItem | undefined {
  const gm = menu.generalMidi.kind === "kit" ? [menu.generalMidi.item] : menu.generalMidi.families.flatMap((f) => f.items);
  return [...menu.sounds, ...gm].find((i) => i.value === value);
}
