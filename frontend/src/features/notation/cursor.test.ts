import { describe, expect, it } from "vitest";
import {
  FrameClock,
  cursorGeometry,
  ease,
  followFrame,
  followTarget,
  followTransport,
  hitTest,
  loopHighlight,
  type Pass,
} from "./cursor";
import type { Line } from "./elements";
import { nextZoom, zoomMenu } from "./useTabZoom";

const bars = (n: number) => Array.from({ length: n }, (_, i) => ({ start: i * 3840, timeSignature: { num: 4, den: 4 } }));

function line(top: number, boxes: Line["bars"], beats: Line["beats"] = []): Line {
  return {
    top,
    height: 100,
    width: 800,
    staffTop: 20,
    staves: [{ top: 0, height: 60 }],
    bars: boxes,
    beats,
    glyphs: [],
    rows: [],
  };
}

const passesOf = (order: number[]): Pass[] => order.map((bar, i) => ({ bar, start: i * 3840, end: (i + 1) * 3840 }));

describe("cursorGeometry", () => {
  it("crosses an 8-bar rest evenly over the eight bars' playing time", () => {
    const lines = [line(0, [{ index: 0, last: 7, x: 0, width: 800 }])];
    const passes = passesOf([0, 1, 2, 3, 4, 5, 6, 7]);
    for (let k = 0; k < 8; k++) expect(cursorGeometry(k * 3840 + 1920, passes, bars(8), lines)!.x).toBeCloseTo(100 * k + 50, 9);
  });

  const twoBars = [
    line(
      0,
      [
        { index: 0, last: 0, x: 0, width: 100 },
        { index: 1, last: 1, x: 100, width: 100 },
      ],
      [
        { bar: 0, voice: 0, tick: 0, x: 10 },
        { bar: 0, voice: 0, tick: 1920, x: 50 },
        { bar: 1, voice: 0, tick: 3840, x: 110 },
      ],
    ),
  ];

  it("glides from a bar's last beat to the next bar's first beat when that bar plays next", () => {
    expect(cursorGeometry(2880, passesOf([0, 1]), bars(2), twoBars)!.x).toBeCloseTo(80, 9);
  });

  it("glides to the bar's right edge when a repeat jumps back", () => {
    expect(cursorGeometry(2880, passesOf([0, 0, 1]), bars(2), twoBars)!.x).toBeCloseTo(75, 9);
  });

  it("a bar played twice by a repeat shows the cursor in the same place both times", () => {
    const passes = passesOf([0, 1, 0, 1]);
    expect(cursorGeometry(960, passes, bars(2), twoBars)!.x).toBe(cursorGeometry(2 * 3840 + 960, passes, bars(2), twoBars)!.x);
  });

  it("spans the staves with half a string gap on each side and finds the line by bar", () => {
    const lines = [line(0, [{ index: 0, last: 0, x: 0, width: 100 }]), line(100, [{ index: 1, last: 1, x: 0, width: 100 }])];
    const g = cursorGeometry(3840 + 10, passesOf([0, 1]), bars(2), lines)!;
    expect(g).toMatchObject({ line: 1, bars: { bar: 1, last: 1 }, top: 100 + 20 - 6, height: 72 });
    expect(cursorGeometry(0, [], bars(2), lines)).toBeNull();
    expect(cursorGeometry(0, passesOf([5]), bars(6), lines)).toBeNull();
  });
});

describe("hitTest", () => {
  const lines = [
    line(
      0,
      [
        { index: 0, last: 0, x: 0, width: 100 },
        { index: 1, last: 4, x: 100, width: 200 },
      ],
      [
        { bar: 0, voice: 0, tick: 0, x: 10 },
        { bar: 0, voice: 0, tick: 960, x: 30 },
      ],
    ),
  ];
  it.each([
    ["the nearest beat of a one-bar box", 24, 50, false, { bar: 0, last: 0, tick: 960 }],
    ["a tie goes to the smaller tick", 20, 50, false, { bar: 0, last: 0, tick: 0 }],
    ["a multi-bar box has no tick", 150, 50, false, { bar: 1, last: 4, tick: null }],
    ["outside without clamp", 900, 50, false, null],
    ["outside with clamp snaps to the nearest box", 900, 500, true, { bar: 1, last: 4, tick: null }],
  ])("%s", (_, x, y, clamp, expected) => {
    expect(hitTest(lines, x, y, clamp)).toEqual(expected);
  });
});

describe("following", () => {
  const lines = [0, 1, 2, 3].map((i) => line(i * 100, [{ index: i, last: i, x: 0, width: 100 }]));

  it("turns the page one line early: the line before the cursor's sits at the top", () => {
    let state = { line: null as number | null, landing: null as number | null };
    const first = followFrame(state, 1, true);
    expect(first.scrollTo).toBeNull();
    state = first.state;
    const turn = followFrame(state, 2, true);
    expect(turn.scrollTo).toBe(2);
    expect(followTarget(lines, 2, 1.2)).toBeCloseTo(120, 9);
    expect(followTarget(lines, 0, 1.2)).toBe(0);
    expect(followFrame(turn.state, 3, false).scrollTo).toBeNull();
  });

  it("a landing line clears without scrolling when the cursor reaches it", () => {
    const r = followTransport({ line: 0, landing: null }, "stopped", "playing", 2, null);
    expect(r).toEqual({ state: { line: 0, landing: 2 }, scrollTo: 2 });
    expect(followFrame(r.state, 1, true).scrollTo).toBeNull();
    expect(followFrame(r.state, 2, true)).toEqual({ state: { line: 2, landing: null }, scrollTo: null });
  });

  it.each([
    ["counting in scrolls to the cursor", "stopped", "countingIn", 2],
    ["playing after counting in does nothing", "countingIn", "playing", null],
    ["stopping goes home", "playing", "stopped", 0],
    ["pausing does nothing", "playing", "paused", null],
  ] as const)("%s", (_, from, to, scrollTo) => {
    expect(followTransport({ line: 2, landing: null }, from, to, 2, 0).scrollTo).toBe(scrollTo);
  });

  it("eases in and out over the scroll", () => {
    [0, 0.5, 1, 1].forEach((v, i) => expect(ease([0, 0.5, 1, 2][i]!)).toBeCloseTo(v, 12));
  });
});

describe("loop highlight", () => {
  const lines = [
    line(0, [
      { index: 0, last: 0, x: 0, width: 100 },
      { index: 1, last: 1, x: 100, width: 100 },
    ]),
    line(100, [
      { index: 2, last: 2, x: 0, width: 100 },
      { index: 3, last: 3, x: 100, width: 100 },
    ]),
  ];
  it("marks the first and last selected bars' edges across lines", () => {
    expect(loopHighlight(lines, { first: 1, last: 2 }).map((h) => [h.line, h.x, h.width, h.startEdge, h.endEdge])).toEqual([
      [0, 100, 100, true, false],
      [1, 0, 100, false, true],
    ]);
  });

  // bar 0, then an 8-bar rest of bars 1-8 (50 units a bar), then bar 9
  const rest = [
    line(0, [
      { index: 0, last: 0, x: 0, width: 100 },
      { index: 1, last: 8, x: 100, width: 400 },
      { index: 9, last: 9, x: 500, width: 100 },
    ]),
  ];
  it.each([
    ["bars inside a multi-bar rest", { first: 3, last: 4 }, [200, 100, true, true]],
    ["from a bar into a multi-bar rest", { first: 0, last: 2 }, [0, 200, true, true]],
    ["from a multi-bar rest's last bar on", { first: 8, last: 9 }, [450, 150, true, true]],
    ["a whole multi-bar rest", { first: 1, last: 8 }, [100, 400, true, true]],
  ])("covers only the selected bars of a multi-bar rest: %s", (_, sel, band) => {
    expect(loopHighlight(rest, sel).map((h) => [h.x, h.width, h.startEdge, h.endEdge])).toEqual([band]);
  });
});

describe("frame clock and zoom", () => {
  it("moves the frame estimate 5 % towards plausible gaps and ignores long ones", () => {
    const clock = new FrameClock();
    clock.tick(0);
    clock.tick(10);
    expect(clock.interval).toBeCloseTo(1000 / 60 + (10 - 1000 / 60) * 0.05, 9);
    const before = clock.interval;
    expect(clock.tick(500)).toBeCloseTo(500 + 1.5 * before, 9);
    expect(clock.interval).toBe(before);
  });

  it.each([
    [1.3, { enabled: true, canIn: false, canOut: true }],
    [0.7, { enabled: true, canIn: true, canOut: false }],
    [1, { enabled: true, canIn: true, canOut: true }],
  ])("zoom %f", (zoom, menu) => {
    expect(zoomMenu(true, zoom)).toEqual(menu);
    expect(zoomMenu(false, zoom)).toEqual({ enabled: false, canIn: false, canOut: false });
  });

  it("steps by 0.1 within 0.7..1.3", () => {
    expect([
      nextZoom(1.2, "in"),
      nextZoom(1.3, "in"),
      nextZoom(0.8, "out"),
      nextZoom(0.7, "out"),
      nextZoom(0.9, "reset"),
    ]).toEqual([1.3, 1.3, 0.7, 0.7, 1]);
  });
});
