// A score as the engine will play it: alphaTab's MIDI generator unrolls repeats, endings and
// jumps; our own handler keeps the audible tracks' events on channels of our choosing and derives
// the metronome clicks of the played bars. The one part of the playback that needs alphaTab at run
// time, behind its own face, so that what loads at start leaves alphaTab to the screens that read
// tabs.
import { midi, model } from "@coderline/alphatab";
import { quietSettings } from "../../../score/settings";
import {
  barClicks,
  clickBarOf,
  PerformanceTooLargeError,
  type Message,
  type Ornament,
  type Pass,
  type Performance,
  type PerformanceBudget,
  type PerformanceNote,
  type RasgueadoStroke,
  type Tempo,
  type TrackMarks,
  markKey,
  assignChannels,
} from "../performance";

type Score = model.Score;
const { NoteOrnament, Rasgueado } = model;

const byte = (v: number) => Math.min(127, Math.max(0, Math.round(v)));

interface Raw {
  shift: number;
  end: number;
  notes: PerformanceNote[];
  messages: Message[];
  tempos: Tempo[];
}

function handlerInto(raw: Raw): midi.IMidiFileHandler {
  const seen = (tick: number) => {
    raw.end = Math.max(raw.end, tick);
  };
  const bend = (track: number, tick: number, channel: number, value: number) => {
    seen(tick);
    raw.messages.push([tick, 224, channel, Math.min(16383, Math.max(0, Math.round(value))), 0, track]);
  };
  return {
    addTickShift: (shift: number) => {
      raw.shift = shift;
    },
    addNote: (track, start, length, key, velocity, channel) => {
      seen(start + length);
      raw.notes.push({ track, channel, key: byte(key), velocity: byte(velocity), start, end: start + length });
    },
    addControlChange: (track, tick, channel, controller, value) => {
      seen(tick);
      raw.messages.push([tick, 176, channel, byte(controller), byte(value), track]);
    },
    addProgramChange: (track, tick, channel, program) => {
      seen(tick);
      raw.messages.push([tick, 192, channel, byte(program), 0, track]);
    },
    addBend: bend,
    addNoteBend: (track, tick, channel, _key, value) => bend(track, tick, channel, value),
    addTempo: (tick, bpm) => {
      raw.tempos.push([tick, bpm]);
    },
    finishTrack: (_track, tick) => seen(tick),
    addTimeSignature: () => undefined,
    addRest: () => undefined,
  };
}

// What a damaged file may cost before it is refused: repeats whose closings multiply can unroll a

function beatsPerBar(score: Score): number[] {
  const beats = score.masterBars.map(() => 0);
  for (const track of score.tracks)
    for (const staff of track.staves)
      staff.bars.forEach((bar, i) => {
        if (i < beats.length) for (const voice of bar.voices) beats[i]! += voice.beats.length;
      });
  return beats;
}

function guard(score: Score, budget: PerformanceBudget): { event: () => void; pass: (bar: number) => void } {
  const perBar = beatsPerBar(score);
  let events = 0;
  let passes = 0;
  let beats = 0;
  const over = (what: string) => new PerformanceTooLargeError(what);
  return {
    event: () => {
      if (++events > budget.events) throw over(`more than ${budget.events} events`);
    },
    pass: (bar) => {
      if (++passes > budget.passes) throw over(`more than ${budget.passes} bars`);
      beats += perBar[bar] ?? 0;
      if (beats > budget.beats) throw over(`more than ${budget.beats} beats`);
    },
  };
}

function counted(handler: midi.IMidiFileHandler, event: () => void): midi.IMidiFileHandler {
  const each =
    <A extends unknown[]>(f: (...args: A) => void) =>
    (...args: A) => {
      event();
      f(...args);
    };
  return {
    ...handler,
    addNote: each(handler.addNote.bind(handler)),
    addControlChange: each(handler.addControlChange.bind(handler)),
    addProgramChange: each(handler.addProgramChange.bind(handler)),
    addBend: each(handler.addBend.bind(handler)),
    addNoteBend: each(handler.addNoteBend.bind(handler)),
    addTempo: each(handler.addTempo.bind(handler)),
  };
}

export function buildPerformance(score: Score, audible: ReadonlySet<number>, budget?: PerformanceBudget): Performance {
  const raw: Raw = { shift: 0, end: 0, notes: [], messages: [], tempos: [] };
  const checks = budget ? guard(score, budget) : null;
  const handler = checks ? counted(handlerInto(raw), checks.event) : handlerInto(raw);
  const generator = new midi.MidiFileGenerator(score, quietSettings(), handler);
  if (checks) {
    // alphaTab tells of each played bar only to its tick lookup, before it generates the bar
    const lookup = generator.tickLookup;
    const add = lookup.addMasterBar.bind(lookup);
    lookup.addMasterBar = (bar) => {
      checks.pass(bar.masterBar.index);
      add(bar);
    };
  }
  generator.generate();
  const shift = (t: number) => Math.max(0, Math.round(t + raw.shift));

  const tracks = score.tracks.filter((t) => audible.has(t.index));
  const channels = assignChannels(tracks.map((t) => ({ index: t.index, percussion: t.isPercussion })));
  // The file's channels of each track, to tell its secondary channel's events apart.
  const fileChannels = new Map(
    score.tracks.map((t) => [t.index, [t.playbackInfo.primaryChannel, t.playbackInfo.secondaryChannel]]),
  );
  const channelOf = (track: number, channel: number) => {
    const [primary, secondary] = channels.get(track)!;
    const [filePrimary, fileSecondary] = fileChannels.get(track) ?? [channel, channel];
    return channel === fileSecondary && fileSecondary !== filePrimary ? secondary : primary;
  };

  const messages: Message[] = [];
  for (const [tick, status, channel, d1, d2, track] of raw.messages) {
    if (channels.has(track)) messages.push([shift(tick), status, channelOf(track, channel), d1, d2, track]);
  }
  const notes: PerformanceNote[] = [];
  for (const n of raw.notes) {
    if (channels.has(n.track))
      notes.push({ ...n, channel: channelOf(n.track, n.channel), start: shift(n.start), end: shift(n.end) });
  }
  const passes: Pass[] = generator.tickLookup.masterBars.map((m) => ({
    bar: m.masterBar.index,
    start: shift(m.start),
    end: shift(m.end),
  }));
  const tempos: Tempo[] = raw.tempos.map(([tick, bpm]) => [shift(tick), bpm]);
  if (tempos.length === 0) tempos.push([0, 120]);
  else tempos[0]![0] = 0;
  const clicks = barClicks(passes, score.masterBars.map(clickBarOf));
  const endTick = Math.max(shift(raw.end), passes.at(-1)?.end ?? 0, 0);
  const marks = new Map(tracks.map((t) => [t.index, marksOf(t)]));
  return { tracks: audible, channels, messages, notes, passes, tempos, clicks, endTick, plucks: new Map(), marks };
}

// The generator's rasgueado patterns: stroke lengths as parts of the beat, and their directions
// ("-" for a stroke that is not brushed).
const rasgueados: Record<number, [number[], string]> = {
  [Rasgueado.Ii]: [[1, 1], "du"],
  [Rasgueado.Mi]: [[1, 1], "dd"],
  [Rasgueado.MiiTriplet]: [[1, 1, 1], "ddu"],
  [Rasgueado.MiiAnapaest]: [[1, 1, 2], "ddu"],
  [Rasgueado.PmpTriplet]: [[1, 1, 1], "udd"],
  [Rasgueado.PmpAnapaest]: [[1, 1, 2], "udd"],
  [Rasgueado.PeiTriplet]: [[1, 1, 1], "udd"],
  [Rasgueado.PeiAnapaest]: [[1, 1, 2], "udd"],
  [Rasgueado.PaiTriplet]: [[1, 1, 1], "udd"],
  [Rasgueado.PaiAnapaest]: [[1, 1, 2], "udd"],
  [Rasgueado.AmiTriplet]: [[1, 1, 1], "ddd"],
  [Rasgueado.AmiAnapaest]: [[1, 1, 2], "ddd"],
  [Rasgueado.Ppp]: [[1, 1, 2], "-du"],
  [Rasgueado.Amii]: [[1, 1, 1, 6], "dddu"],
  [Rasgueado.Amip]: [[1, 1, 1, 6], "dddu"],
  [Rasgueado.Eami]: [[1, 1, 1, 1], "dddd"],
  [Rasgueado.Eamii]: [[1, 1, 1, 1, 1], "ddddu"],
  [Rasgueado.Peami]: [[1, 1, 1, 1, 1], "ddddu"],
};

const ornamentNames: Record<number, Ornament> = {
  [NoteOrnament.Turn]: "turn",
  [NoteOrnament.InvertedTurn]: "invertedTurn",
  [NoteOrnament.UpperMordent]: "upperMordent",
  [NoteOrnament.LowerMordent]: "lowerMordent",
};

function marksOf(track: model.Track): TrackMarks {
  const out: TrackMarks = new Map();
  track.staves.forEach((staff, s) => {
    for (const bar of staff.bars)
      for (const voice of bar.voices)
        for (const beat of voice.beats) {
          const pattern = beat.hasRasgueado ? rasgueados[beat.rasgueado] : undefined;
          const ornaments = new Map<number, Ornament>();
          const trillSteps = new Map<number, number>();
          for (const n of beat.notes) {
            if (!n.isStringed) continue;
            const o = ornamentNames[n.ornament];
            if (o) ornaments.set(n.string - 1, o);
            if (n.isTrill && n.trillSpeed > 0) trillSteps.set(n.string - 1, 3840 / n.trillSpeed);
          }
          if (!pattern && ornaments.size === 0 && trillSteps.size === 0) continue;
          let rasgueado: RasgueadoStroke[] | null = null;
          if (pattern) {
            const [weights, directions] = pattern;
            const sum = weights.reduce((a, b) => a + b, 0);
            rasgueado = weights.map((w, i) => ({
              share: w / sum,
              direction: directions[i] === "d" ? "down" : directions[i] === "u" ? "up" : null,
            }));
          }
          out.set(markKey(s, voice.index, bar.masterBar.start + beat.playbackStart), { rasgueado, ornaments, trillSteps });
        }
  });
  return out;
}
