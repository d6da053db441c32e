// For screen tests that draw a score: jsdom lays nothing out, so the score gets a width to lay its
// lines out for, and an IntersectionObserver that never reports, leaving lines undrawn until asked.
import { afterAll, beforeAll, vi } from "vitest";

export function stubScoreLayout(width = 900): void {
  const own = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientWidth");
  beforeAll(() => {
    Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => width });
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        observe() {}
        disconnect() {}
      },
    );
  });
  afterAll(() => {
    if (own) Object.defineProperty(HTMLElement.prototype, "clientWidth", own);
    vi.unstubAllGlobals();
  });
}
