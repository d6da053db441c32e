// Where the store screen is: the trail of views, the search, filters, sort, featured index and
// the hide switch. It lives as long as the window and is not saved.
import { createStore } from "../../services/store";
import type { Catalogue, KindName } from "./api";
import { noFilters, type FilterGroup, type Filters, type ResultsBase, type Sort } from "./browse";

export type StoreView =
  { name: "start" } | { name: "pack"; id: string } | { name: "kind"; kind: KindName } | { name: "results"; base: ResultsBase };

export interface StoreNavigation {
  trail: StoreView[];
  search: string;
  filters: Filters;
  sort: Sort;
  hero: number;
  hide: boolean;
}

export const initialNavigation: StoreNavigation = {
  trail: [{ name: "start" }],
  search: "",
  filters: noFilters,
  sort: "featured",
  hero: 0,
  hide: false,
};

export const storeNavigation = createStore<StoreNavigation>(initialNavigation);

const same = (a: StoreView, b: StoreView | undefined) => b !== undefined && JSON.stringify(a) === JSON.stringify(b);
const isSearch = (v: StoreView) => v.name === "results" && v.base.by === "search";

function push(n: StoreNavigation, view: StoreView): StoreNavigation {
  return same(view, n.trail.at(-1)) ? n : { ...n, trail: [...n.trail, view] };
}

// Each operation gives the next state; `go` applies one to the store.
export const nav = {
  start: (n: StoreNavigation): StoreNavigation => ({ ...n, trail: [{ name: "start" }], search: "", filters: noFilters }),
  all: (n: StoreNavigation): StoreNavigation => ({ ...n, trail: [{ name: "results", base: { by: "all" } }], search: "" }),
  kind: (n: StoreNavigation, kind: KindName, status: "available" | "progress"): StoreNavigation =>
    status === "available"
      ? { ...n, trail: [{ name: "results", base: { by: "kind", kind } }], search: "" }
      : { ...n, trail: [{ name: "kind", kind }], search: "", filters: noFilters },
  pack: (n: StoreNavigation, id: string) => push(n, { name: "pack", id }),
  row: (n: StoreNavigation, title: string, packs: string[]) => push(n, { name: "results", base: { by: "row", title, packs } }),
  back: (n: StoreNavigation): StoreNavigation => (n.trail.length > 1 ? { ...n, trail: n.trail.slice(0, -1) } : n),
  search: (n: StoreNavigation, text: string): StoreNavigation => {
    if (text.trim() !== "") {
      const last = n.trail.at(-1);
      const trail = last && isSearch(last) ? n.trail : [...n.trail, { name: "results", base: { by: "search" } } as StoreView];
      return { ...n, search: text, trail };
    }
    const trail = n.trail.filter((v) => !isSearch(v));
    return { ...n, search: text, trail: trail.length > 0 ? trail : [{ name: "start" }] };
  },
  filter: (n: StoreNavigation, group: FilterGroup, value: string): StoreNavigation => {
    const chosen = n.filters[group];
    const filters = {
      ...n.filters,
      [group]: chosen.includes(value) ? chosen.filter((v) => v !== value) : [...chosen, value],
    };
    if (n.trail.at(-1)?.name === "results") return { ...n, filters };
    return { ...n, filters, search: "", trail: [{ name: "results", base: { by: "all" } }] };
  },
  clearFilters: (n: StoreNavigation): StoreNavigation => ({
    ...n,
    filters: noFilters,
    search: "",
    trail: n.trail.map((v) => (isSearch(v) ? { name: "results", base: { by: "all" } } : v)),
  }),
  sort: (n: StoreNavigation, sort: Sort) => ({ ...n, sort }),
  hero: (n: StoreNavigation, hero: number) => ({ ...n, hero }),
  hide: (n: StoreNavigation, hide: boolean) => ({ ...n, hide }),
};

export function go(next: (n: StoreNavigation) => StoreNavigation): void {
  storeNavigation.set(next(storeNavigation.get()));
}

// The trail held against a fresh catalogue: packs it no longer lists go, kind views follow
// their kind's status now.
export function mendTrail(n: StoreNavigation, catalogue: Catalogue): StoreNavigation {
  const trail: StoreView[] = [];
  for (const view of n.trail) {
    if (view.name === "pack") {
      if (catalogue.packs.some((c) => c.id === view.id)) trail.push(view);
    } else if (view.name === "kind" || (view.name === "results" && view.base.by === "kind")) {
      const kind = view.name === "kind" ? view.kind : (view.base as { kind: KindName }).kind;
      const listed = catalogue.kinds.find((k) => k.id === kind);
      if (listed?.status === "available") trail.push({ name: "results", base: { by: "kind", kind } });
      else if (listed) trail.push({ name: "kind", kind });
    } else {
      trail.push(view);
    }
  }
  const heroes = catalogue.start.find((s) => s.type === "hero");
  const heroCount = heroes && heroes.type === "hero" ? heroes.packs.length : 0;
  return {
    ...n,
    trail: trail.length > 0 ? trail : [{ name: "start" }],
    hero: n.hero >= heroCount ? 0 : n.hero,
  };
}

export type ColumnEntry = { name: "discover" } | { name: "all" } | { name: "kind"; kind: KindName } | null;

export function selectedEntry(n: StoreNavigation, filtersChosen: boolean): ColumnEntry {
  const view = [...n.trail].reverse().find((v) => v.name !== "pack");
  if (!view || view.name === "start") return { name: "discover" };
  if (view.name === "kind") return { name: "kind", kind: view.kind };
  if (view.name === "results") {
    if (view.base.by === "kind") return { name: "kind", kind: view.base.kind };
    if (view.base.by === "row") return filtersChosen ? { name: "all" } : null;
    return { name: "all" };
  }
  return null;
}
