import { describe, expect, it } from "vitest";
import type { Catalogue, MarketCard } from "./api";
import { filterValues, matchesSearch, moreLikeThis, noFilters, passesFilters, results, rowCount, sortCards } from "./browse";
import { addButtonText, cardState } from "./cards";
import { initialNavigation, mendTrail, nav, selectedEntry, type StoreNavigation } from "./navigation";

function card(id: string, more: Partial<MarketCard> = {}): MarketCard {
  return {
    id,
    version: 1,
    kind: "exercises",
    title: id,
    subtitle: "",
    colour: "#123456",
    style: [],
    technique: [],
    level: "",
    tuning: "Standard",
    price: { free: true },
    minApp: "0.1.0",
    added: "",
    summary: { exercises: ["a"], text: "" },
    needsNewer: false,
    ...more,
  };
}

describe("browsing the catalogue", () => {
  it("folds accents and case both ways when searching", () => {
    const cafe = card("a", { subtitle: "études légères" });
    const plain = card("b", { subtitle: "Etudes" });
    expect(matchesSearch(cafe, "ÉTUDES")).toBe(true);
    expect(matchesSearch(plain, "étu")).toBe(true);
    expect(matchesSearch(cafe, "études  nope")).toBe(false);
    expect(matchesSearch(card("c", { summary: { exercises: ["Travis pattern"], text: "" } }), "travis")).toBe(true);
  });

  it("widens within a filter group and narrows across groups", () => {
    const cards = [
      card("a", { style: ["Blues"], level: "Beginner" }),
      card("b", { style: ["Rock"], level: "Beginner" }),
      card("c", { style: ["Rock"], level: "Advanced" }),
    ];
    expect(filterValues(cards)).toEqual({ style: ["Blues", "Rock"], technique: [], level: ["Beginner", "Advanced"] });
    const ids = (f: typeof noFilters) => cards.filter((c) => passesFilters(c, f)).map((c) => c.id);
    expect(ids({ ...noFilters, style: ["Blues"] })).toEqual(["a"]);
    expect(ids({ ...noFilters, style: ["Blues", "Rock"] })).toEqual(["a", "b", "c"]);
    expect(ids({ ...noFilters, style: ["Rock"], level: ["Beginner"] })).toEqual(["b"]);
  });

  it("sorts newest first by text and A–Z without case or accents, keeping ties", () => {
    const cards = [
      card("x", { title: "éclair", added: "2026-01" }),
      card("y", { title: "Apple", added: "2026-03" }),
      card("z", { title: "apple", added: "2026-01" }),
    ];
    expect(sortCards(cards, "new").map((c) => c.id)).toEqual(["y", "x", "z"]);
    expect(sortCards(cards, "az").map((c) => c.id)).toEqual(["y", "z", "x"]);
    expect(sortCards(cards, "featured").map((c) => c.id)).toEqual(["x", "y", "z"]);
  });

  it("maps row ids to listed packs and keeps the most similar packs first", () => {
    const listed = [
      card("a", { style: ["Blues"], technique: ["Bends"] }),
      card("b", { style: ["Blues"] }),
      card("c", { style: ["Blues"], technique: ["Bends"] }),
    ];
    expect(
      results(listed, { by: "row", title: "R", packs: ["c", "gone", "a"] }, "", noFilters, "featured").map((c) => c.id),
    ).toEqual(["c", "a"]);
    expect(moreLikeThis(listed[0]!, listed).map((c) => c.id)).toEqual(["c", "b"]);
    expect([rowCount(0), rowCount(464), rowCount(1000)]).toEqual([2, 2, 4]);
  });
});

describe("the store's trail", () => {
  const catalogue: Catalogue = {
    kinds: [
      { id: "exercises", title: "Exercises", status: "available", blurb: "" },
      { id: "routines", title: "Routines", status: "progress", blurb: "" },
    ],
    start: [{ type: "hero", packs: ["a"] }],
    packs: [card("a")],
  };

  it("pushes a search over a pack page and pops back when it is cleared", () => {
    let n: StoreNavigation = nav.pack(initialNavigation, "a");
    n = nav.search(n, "blu");
    expect(n.trail.at(-1)).toEqual({ name: "results", base: { by: "search" } });
    n = nav.search(n, "blues");
    expect(n.trail).toHaveLength(3);
    n = nav.search(n, "  ");
    expect(n.trail).toEqual([{ name: "start" }, { name: "pack", id: "a" }]);
  });

  it("opens All Items for a filter chosen elsewhere and clears back to all", () => {
    let n = nav.filter(initialNavigation, "style", "Blues");
    expect(n.trail).toEqual([{ name: "results", base: { by: "all" } }]);
    expect(selectedEntry(n, true)).toEqual({ name: "all" });
    n = nav.search(n, "x");
    n = nav.clearFilters(n);
    expect(n.trail).toEqual([
      { name: "results", base: { by: "all" } },
      { name: "results", base: { by: "all" } },
    ]);
    expect(n.search).toBe("");
    expect(n.filters).toEqual(noFilters);
  });

  it("mends the trail against a catalogue that changed", () => {
    const n: StoreNavigation = {
      ...initialNavigation,
      hero: 4,
      trail: [
        { name: "kind", kind: "exercises" },
        { name: "results", base: { by: "kind", kind: "routines" } },
        { name: "pack", id: "gone" },
      ],
    };
    const mended = mendTrail(n, catalogue);
    expect(mended.trail).toEqual([
      { name: "results", base: { by: "kind", kind: "exercises" } },
      { name: "kind", kind: "routines" },
    ]);
    expect(mended.hero).toBe(0);
    expect(mendTrail({ ...initialNavigation, trail: [{ name: "pack", id: "gone" }] }, catalogue).trail).toEqual([
      { name: "start" },
    ]);
  });
});

describe("card states", () => {
  it("goes by the first state that holds", () => {
    const five = card("p", { summary: { exercises: ["1", "2", "3", "4", "5"], text: "" } });
    expect(cardState(five, 3, undefined)).toEqual({ kind: "partly", have: 3, of: 5 });
    expect(addButtonText(cardState(five, 3, undefined), five, "page")).toEqual({
      line: "3 of 5 in Library",
      label: "Add 2 Missing",
      followUp: true,
    });
    expect(cardState(card("e", { summary: { exercises: [], text: "" } }), 2, undefined).kind).toBe("partly");
    const newer = card("n", { needsNewer: true });
    expect(cardState(newer, 0, "failed").kind).toBe("needsNewer");
    expect(cardState(newer, 0, { running: true, had: 0 }).kind).toBe("adding");
    // the counts can follow the install before the add answers: the row stays the one it started with
    const adding = cardState(five, 5, { running: true, had: 3 });
    expect(adding).toEqual({ kind: "adding", have: 3, of: 5 });
    expect(addButtonText(adding, five, "page")?.label).toBe("Add 2 Missing");
    expect(addButtonText(cardState(newer, 0, undefined), newer, "page")).toBeNull();
    expect(addButtonText({ kind: "add" }, five, "hero")?.label).toBe("Add to Library · Free");
  });
});
