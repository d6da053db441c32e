// What the views list: the catalogue without what is hidden, filter values, the search, the
// sorts, the results of a view and the packs like one pack.
import type { Catalogue, KindName, MarketCard } from "./api";

export const filterGroups = ["style", "technique", "level"] as const;
export type FilterGroup = (typeof filterGroups)[number];
export type Filters = Record<FilterGroup, string[]>;
export const noFilters: Filters = { style: [], technique: [], level: [] };
export const groupLabels: Record<FilterGroup, string> = { style: "Style", technique: "Technique", level: "Level" };

export type Sort = "featured" | "new" | "az";
export const sortLabels: Record<Sort, string> = { featured: "Featured", new: "New", az: "A–Z" };

export type ResultsBase =
  { by: "all" } | { by: "kind"; kind: KindName } | { by: "row"; title: string; packs: string[] } | { by: "search" };

export function cardValues(card: MarketCard, group: FilterGroup): string[] {
  if (group === "level") return card.level === "" ? [] : [card.level];
  return card[group].filter((v) => v !== "");
}

export function filterValues(cards: readonly MarketCard[]): Filters {
  const out: Filters = { style: [], technique: [], level: [] };
  for (const group of filterGroups)
    for (const card of cards)
      for (const value of cardValues(card, group)) if (!out[group].includes(value)) out[group].push(value);
  return out;
}

export function hasFilters(filters: Filters): boolean {
  return filterGroups.some((g) => filters[g].length > 0);
}

export function passesFilters(card: MarketCard, filters: Filters): boolean {
  return filterGroups.every((g) => filters[g].length === 0 || cardValues(card, g).some((v) => filters[g].includes(v)));
}

export function fold(text: string): string {
  return text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

export function matchesSearch(card: MarketCard, search: string): boolean {
  const words = fold(search)
    .split(/\s+/u)
    .filter((w) => w !== "");
  const fields = [
    card.title,
    card.subtitle,
    ...card.style,
    ...card.technique,
    card.level,
    card.summary.text,
    ...card.summary.exercises,
  ].map(fold);
  return words.every((word) => fields.some((f) => f.includes(word)));
}

export function sortCards(cards: readonly MarketCard[], sort: Sort): MarketCard[] {
  const out = [...cards];
  if (sort === "new") out.sort((a, b) => (a.added < b.added ? 1 : a.added > b.added ? -1 : 0));
  if (sort === "az") {
    const collator = new Intl.Collator(undefined, { sensitivity: "base" });
    out.sort((a, b) => collator.compare(a.title, b.title));
  }
  return out;
}

// Packs whose summary lists at least one exercise and whose items are all in the library.
export function fullyInLibrary(card: MarketCard, items: number): boolean {
  const m = card.summary.exercises.length;
  return m > 0 && items >= m;
}

export function listedCards(
  catalogue: Catalogue,
  hide: boolean,
  inLibrary: ReadonlyMap<string, number>,
  keep: ReadonlySet<string>,
): MarketCard[] {
  if (!hide) return catalogue.packs;
  return catalogue.packs.filter((c) => keep.has(c.id) || !fullyInLibrary(c, inLibrary.get(c.id) ?? 0));
}

export function results(
  listed: readonly MarketCard[],
  base: ResultsBase,
  search: string,
  filters: Filters,
  sort: Sort,
): MarketCard[] {
  let source: MarketCard[];
  if (base.by === "kind") source = listed.filter((c) => c.kind === base.kind);
  else if (base.by === "row") source = base.packs.flatMap((id) => listed.filter((c) => c.id === id).slice(0, 1));
  else if (base.by === "search") source = listed.filter((c) => matchesSearch(c, search));
  else source = [...listed];
  return sortCards(
    source.filter((c) => passesFilters(c, filters)),
    sort,
  );
}

export function moreLikeThis(card: MarketCard, cards: readonly MarketCard[]): MarketCard[] {
  const tags = new Set([...card.style, ...card.technique]);
  return cards
    .filter((c) => c.id !== card.id)
    .map((c, order) => ({ c, order, shared: [...new Set([...c.style, ...c.technique])].filter((t) => tags.has(t)).length }))
    .filter((x) => x.shared > 0)
    .sort((a, b) => b.shared - a.shared || a.order - b.order)
    .slice(0, 4)
    .map((x) => x.c);
}

export function rowCount(width: number): number {
  return Math.max(2, Math.floor((width + 24) / 244));
}
