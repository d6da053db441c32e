// The small drawings on Today's cards and tiles. Motifs and chords are dealt per visit: each item
// draws one not yet dealt, and the pool refills once every drawing is out.
import { useState } from "react";

export const motifCount = 19;
export const chordShapes: { name: string; frets: (number | null)[] }[] = [
  { name: "E:minor", frets: [0, 2, 2, 0, 0, 0] },
  { name: "A:minor", frets: [null, 0, 2, 2, 1, 0] },
  { name: "C:major", frets: [null, 3, 2, 0, 1, 0] },
  { name: "G:major", frets: [3, 2, 0, 0, 0, 3] },
  { name: "D:major", frets: [null, null, 0, 2, 3, 2] },
];

export function dealer(size: number, random: () => number = Math.random): (key: string) => number {
  const dealt = new Map<string, number>();
  let pool: number[] = [];
  return (key) => {
    const kept = dealt.get(key);
    if (kept !== undefined) return kept;
    if (pool.length === 0) pool = Array.from({ length: size }, (_, index) => index);
    const picked = pool.splice(Math.floor(random() * pool.length), 1)[0]!;
    dealt.set(key, picked);
    return picked;
  };
}

export function useDealers(): { motif: (key: string) => number; chord: (key: string) => number } {
  return useState(() => ({ motif: dealer(motifCount), chord: dealer(chordShapes.length) }))[0];
}

// Six tab lines with fret numbers laid out from the motif's number, so each of the 19 differs.
export function TabMotif({ motif, className }: { motif: number; className?: string }) {
  const notes = Array.from({ length: 8 }, (_, index) => {
    const seed = (motif * 7 + index * 11 + ((motif * index) % 5)) % 97;
    return { x: 12 + index * 14, line: seed % 6, fret: (seed * 3 + motif) % 13 };
  });
  return (
    <svg viewBox="0 0 128 56" className={className} aria-hidden="true">
      {Array.from({ length: 6 }, (_, line) => (
        <line key={line} x1="4" x2="124" y1={6 + line * 9} y2={6 + line * 9} stroke="var(--border-strong)" strokeWidth="1" />
      ))}
      {notes.map((note, index) => (
        <text key={index} x={note.x} y={9 + note.line * 9} fontSize="8" fill="var(--brand)" textAnchor="middle" fontWeight="600">
          {note.fret}
        </text>
      ))}
    </svg>
  );
}

export function ChordPicture({ chord, className }: { chord: number; className?: string }) {
  const shape = chordShapes[chord] ?? chordShapes[0]!;
  return (
    <svg viewBox="0 0 64 64" className={className} aria-label={shape.name.replace(":", " ")}>
      {Array.from({ length: 6 }, (_, string) => (
        <line key={`s${string}`} x1={10 + string * 9} x2={10 + string * 9} y1="12" y2="58" stroke="var(--border-strong)" />
      ))}
      {Array.from({ length: 5 }, (_, fret) => (
        <line
          key={`f${fret}`}
          x1="10"
          x2="55"
          y1={12 + fret * 11.5}
          y2={12 + fret * 11.5}
          stroke="var(--border-strong)"
          strokeWidth={fret === 0 ? 3 : 1}
        />
      ))}
      {shape.frets.map((fret, string) =>
        fret === null ? (
          <text key={string} x={10 + string * 9} y="8" fontSize="7" textAnchor="middle" fill="var(--text-3)">
            ×
          </text>
        ) : fret === 0 ? (
          <circle key={string} cx={10 + string * 9} cy="6" r="2.5" fill="none" stroke="var(--text-3)" />
        ) : (
          <circle key={string} cx={10 + string * 9} cy={12 + (fret - 0.5) * 11.5} r="3.5" fill="var(--brand)" />
        ),
      )}
    </svg>
  );
}

// A minor pentatonic in standard tuning over the first 12 frets, or any pattern of frets per string.
const pentatonic = [
  [0, 3, 5, 8, 10, 12],
  [0, 3, 5, 7, 10, 12],
  [0, 2, 5, 7, 10, 12],
  [0, 2, 5, 7, 9, 12],
  [0, 2, 5, 7, 10, 12],
  [0, 3, 5, 8, 10, 12],
];

export function ScalePicture({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 132 56" className={className} aria-hidden="true">
      {Array.from({ length: 6 }, (_, string) => (
        <line key={string} x1="4" x2="128" y1={6 + string * 9} y2={6 + string * 9} stroke="var(--border-strong)" />
      ))}
      {Array.from({ length: 13 }, (_, fret) => (
        <line key={`f${fret}`} x1={4 + fret * 10.3} x2={4 + fret * 10.3} y1="6" y2="51" stroke="var(--border-soft)" />
      ))}
      {pentatonic.flatMap((frets, string) =>
        frets.map((fret) => (
          <circle
            key={`${string}:${fret}`}
            cx={fret === 0 ? 4 : 4 + (fret - 0.5) * 10.3}
            cy={6 + (5 - string) * 9}
            r="2.8"
            fill={fret % 12 === 5 && string === 0 ? "var(--brand)" : "var(--brand-2)"}
          />
        )),
      )}
    </svg>
  );
}

export function TempoDial({ bpm, className }: { bpm: number; className?: string }) {
  const angle = (Math.min(300, Math.max(30, bpm)) - 30) / 270;
  const theta = Math.PI * (1 - angle);
  return (
    <svg viewBox="0 0 64 40" className={className} aria-hidden="true">
      <path d="M 6 36 A 26 26 0 0 1 58 36" fill="none" stroke="var(--border-strong)" strokeWidth="4" strokeLinecap="round" />
      <line
        x1="32"
        y1="36"
        x2={32 + 22 * Math.cos(theta)}
        y2={36 - 22 * Math.sin(theta)}
        stroke="var(--brand)"
        strokeWidth="2.5"
        strokeLinecap="round"
      />
      <text x="32" y="30" fontSize="9" textAnchor="middle" fill="var(--text)" fontWeight="700">
        {bpm}
      </text>
    </svg>
  );
}

export function AccentDots({ accents, className }: { accents: boolean[]; className?: string }) {
  return (
    <span className={`flex items-center gap-1 ${className ?? ""}`} aria-hidden="true">
      {accents.slice(0, 8).map((accent, index) => (
        <span key={index} className={accent ? "size-3 rounded-full bg-brand" : "size-2 rounded-full bg-border-strong"} />
      ))}
    </span>
  );
}
