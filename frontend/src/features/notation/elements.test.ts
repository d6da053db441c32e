import { describe, expect, it } from "vitest";
import { num, r, rs } from "./elements";

// The markup's own number texts must read exactly as String writes them, or lines would change.
describe("number texts", () => {
  const edges = [0, -0, 1, -1, 0.5, -0.5, 0.1, 0.05, -0.05, 0.07, 1.005, 12.34, 12.3, 99.99, 9999.99, 10000, 10000.5];
  const more = [-12345.67, 1e21, 1e-7, 123.456789012, 2 / 3, 0.1 + 0.2, NaN, Infinity, -Infinity, 0.004, -0.004, 0.995];
  // deterministic spread of whole, hundredths and arbitrary values, positive and negative
  const spread: number[] = [];
  for (let i = 0; i < 1500; i++) {
    const v = ((i * 7919) % 20011) - 10005;
    spread.push(v, v / 100, v / 10, v / 3, (v * 1.37) / 7);
  }

  it("num writes what String writes", () => {
    for (const v of [...edges, ...more, ...spread]) expect(num(v)).toBe(String(v));
  });

  it("rs writes what String(r(v)) writes", () => {
    for (const v of [...edges, ...more, ...spread, ...spread.map((v) => v + 0.005)]) expect(rs(v)).toBe(String(r(v)));
  });
});
