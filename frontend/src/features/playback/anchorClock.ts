// Where the playback is at any moment, from the engine's anchors: small corrections fade out over
// 150 ms so that a cursor glides onto the engine's position instead of stepping.
import type { Anchor } from "./engineClient";

export type ClockAnchor = Pick<Anchor, "heardAtMs" | "scoreMs" | "scale" | "playing" | "jump"> & Partial<Anchor>;

const fadeMs = 150;
const largestCorrection = 50;
const staleMs = 1000;

function exact(anchor: ClockAnchor | null, t: number): number {
  if (!anchor) return 0;
  return anchor.playing ? anchor.scoreMs + (t - anchor.heardAtMs) * anchor.scale : anchor.scoreMs;
}

export class AnchorClock<A extends ClockAnchor = Anchor> {
  private current: A | null = null;
  private pending: A[] = [];
  private correction = 0;
  private correctionAt = 0;
  private stoppedAt: number | null = null;

  push(anchors: readonly A[]): void {
    for (const anchor of anchors) {
      let i = this.pending.length;
      while (i > 0 && this.pending[i - 1]!.heardAtMs > anchor.heardAtMs) i--;
      this.pending.splice(i, 0, anchor);
    }
  }

  reset(): void {
    this.current = null;
    this.pending = [];
    this.correction = 0;
    this.correctionAt = 0;
    this.stoppedAt = null;
  }

  isPlaying(now: number): boolean {
    this.advance(now);
    return this.current?.playing ?? false;
  }

  exactAt(now: number): number {
    this.advance(now);
    return exact(this.current, now);
  }

  positionAt(now: number): number {
    this.advance(now);
    return Math.max(0, exact(this.current, now) + this.correctionLeft(now));
  }

  heardTimeOf(scoreMs: number, now: number): number | null {
    this.advance(now);
    const c = this.current;
    if (!c || !c.playing) return null;
    return c.heardAtMs + (scoreMs - c.scoreMs) / c.scale;
  }

  soundedUntil(now: number): number {
    this.advance(now);
    return this.stoppedAt === null ? now : Math.min(this.stoppedAt, now);
  }

  // Nothing it shows can change until an anchor comes: stopped, none waiting, no correction fading.
  settled(now: number): boolean {
    this.advance(now);
    return !this.current?.playing && this.pending.length === 0 && this.correctionLeft(now) === 0;
  }

  stale(now: number): boolean {
    this.advance(now);
    return !!this.current?.playing && now - this.current.heardAtMs > staleMs;
  }

  anchorAt(now: number): A | null {
    this.advance(now);
    return this.current;
  }

  private correctionLeft(t: number): number {
    if (this.correction === 0) return 0;
    const f = (t - this.correctionAt) / fadeMs;
    if (f >= 1) return 0;
    return this.correction * (1 - Math.max(0, f));
  }

  private advance(now: number): void {
    let taken = 0;
    for (let anchor = this.pending[0]; anchor && anchor.heardAtMs <= now; anchor = this.pending[++taken]) {
      const t = anchor.heardAtMs;
      if (anchor.jump || !this.current) {
        this.correction = 0;
      } else {
        const d = exact(this.current, t) + this.correctionLeft(t) - exact(anchor, t);
        this.correction = Math.abs(d) <= largestCorrection ? d : 0;
      }
      this.correctionAt = t;
      if (anchor.playing) this.stoppedAt = null;
      else if (this.current?.playing) this.stoppedAt = t;
      this.current = anchor;
    }
    if (taken > 0) this.pending.splice(0, taken);
  }
}
