// The store screen: the column (search, browse, kinds, filters, hide switch), the centre's
// current view, and the offline overlay over both while the marketplace cannot be reached.
import { onlineManager, useQuery } from "@tanstack/react-query";
import { PanelLeftCloseIcon, PanelLeftOpenIcon, WifiOffIcon } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { queryClient } from "../../bridge/query";
import { Button } from "../../kit/button";
import { caption } from "../../kit/cards";
import { classNames } from "../../kit/classNames";
import { SearchField } from "../../kit/search-field";
import { useSideColumns } from "../../kit/small-window";
import { Switch } from "../../kit/switch";
import { LabelledTooltip } from "../../kit/tooltip";
import { createColumnStore } from "../../services/settings";
import { createStore } from "../../services/store";
import { onOff, usageAttrs } from "../../services/usage";
import { kindNames, refusalOf, type Catalogue } from "./api";
import { filterGroups, filterValues, groupLabels, hasFilters, listedCards } from "./browse";
import { go, mendTrail, nav, selectedEntry, storeNavigation } from "./navigation";
import { kindLabels, usePackCounts } from "./PackControls";
import { stopPreview } from "./preview";
import { catalogueQuery, releaseImagesOnRemoval } from "./queries";
import { landed, leaveScreen, liveText, screenShown } from "./screenState";
import { KindPage, kindIcons, Loading, PackPage, RefusalView, ResultsView, StartView, viewTitle } from "./views";
import { isAdding } from "./adding";

export const marketplaceColumn = createColumnStore("quavelin.marketplaceColumn");
export const unreachable = createStore(false);

const offlineTitle = "No internet connection";
const offlineText = "Check your connection and try again.";

function isShownMarketQuery(key: readonly unknown[]): boolean {
  return key[0] === "marketplace" && key[1] !== "image";
}

function rerunShown(): void {
  const filters = { predicate: (q: { queryKey: readonly unknown[] }) => isShownMarketQuery(q.queryKey), type: "active" as const };
  void queryClient.cancelQueries(filters).then(() => queryClient.refetchQueries(filters));
}

// The flag follows every attempt of a shown marketplace query, and the network's comings and goings.
// Images stay out of it: a cover that cannot be had leaves its drawn cover, never the whole store offline.
function useOfflineFlag(): void {
  useEffect(() => {
    unreachable.set(!onlineManager.isOnline());
    const cache = queryClient.getQueryCache();
    const stopCache = cache.subscribe((event) => {
      if (event.type !== "updated" || !isShownMarketQuery(event.query.queryKey) || !event.query.isActive()) return;
      const action = event.action;
      if (action.type === "failed" || action.type === "error")
        unreachable.set(refusalOf(action.type === "failed" ? action.error : action.error) === "unreachable");
      else if (action.type === "success") unreachable.set(false);
    });
    const online = () => {
      unreachable.set(false);
      rerunShown();
    };
    const offline = () => {
      unreachable.set(true);
      rerunShown();
    };
    window.addEventListener("online", online);
    window.addEventListener("offline", offline);
    return () => {
      stopCache();
      window.removeEventListener("online", online);
      window.removeEventListener("offline", offline);
      unreachable.set(false);
    };
  }, []);
}

// The column's widths open and at its rail, and the least the centre's views need beside it.
const columnWidths = { width: 290, rail: 44 };
const centreMinWidth = 640;

function Column({ catalogue, folded, onUnfold }: { catalogue: Catalogue | undefined; folded: boolean; onUnfold: () => void }) {
  const railed = marketplaceColumn.use() || folded;
  const n = storeNavigation.use();
  const counts = usePackCounts();
  const kept = landed.use();
  const listed = useMemo(
    () =>
      catalogue
        ? listedCards(
            catalogue,
            n.hide,
            counts,
            new Set([...kept].concat(catalogue.packs.filter((c) => isAdding(c.id)).map((c) => c.id))),
          )
        : [],
    [catalogue, n.hide, counts, kept],
  );
  const selected = selectedEntry(n, hasFilters(n.filters));
  const values = catalogue ? filterValues(catalogue.packs) : null;
  const entry = (active: boolean) =>
    classNames(
      "flex w-full items-center gap-2.5 rounded-md px-2 py-1.5 text-left text-body outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)] disabled:opacity-50",
      active ? "bg-surface-2 font-semibold text-text" : "text-text-2",
    );
  if (railed)
    return (
      <aside aria-label="Marketplace" className="flex w-11 shrink-0 flex-col items-center gap-3 border-r border-border-soft py-3">
        <LabelledTooltip label="Expand Marketplace" side="right">
          <button
            type="button"
            aria-label="Expand Marketplace"
            {...usageAttrs("column.left", "expand")}
            className="flex size-7 items-center justify-center rounded-md text-text-3 outline-none hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]"
            onClick={onUnfold}
          >
            <PanelLeftOpenIcon className="size-4" />
          </button>
        </LabelledTooltip>
        <span className={classNames(caption, "[writing-mode:vertical-rl]")}>Marketplace</span>
      </aside>
    );
  return (
    <aside aria-label="Marketplace" className="flex w-[290px] shrink-0 flex-col border-r border-border-soft">
      <header className="flex h-12 shrink-0 items-center justify-between gap-2 pr-2 pl-4">
        <h2 className="m-0 text-heading font-semibold">Marketplace</h2>
        <LabelledTooltip label="Collapse Marketplace" side="right">
          <button
            type="button"
            aria-label="Collapse Marketplace"
            {...usageAttrs("column.left", "collapse")}
            className="flex size-7 items-center justify-center rounded-md text-text-3 outline-none hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]"
            onClick={() => marketplaceColumn.set(true)}
          >
            <PanelLeftCloseIcon className="size-4" />
          </button>
        </LabelledTooltip>
      </header>
      <div className="shrink-0 px-3 pb-2">
        <SearchField
          value={n.search}
          onChange={(text) => go((x) => nav.search(x, text))}
          label="Search packs, styles, techniques"
          usage="market.search"
        />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-4">
        <nav aria-label="Browse" className="flex flex-col gap-0.5 pt-2">
          <h3 className={classNames("m-0 px-2 pb-1", caption)}>Browse</h3>
          <button
            type="button"
            {...usageAttrs("market.view", "discover")}
            className={entry(selected?.name === "discover")}
            onClick={() => go(nav.start)}
          >
            Discover
          </button>
          <button
            type="button"
            {...usageAttrs("market.view", "all")}
            className={entry(selected?.name === "all")}
            onClick={() => go(nav.all)}
          >
            <span className="flex-1">All Items</span>
            {catalogue && <span className="text-callout text-text-3 tabular-nums">{listed.length}</span>}
          </button>
        </nav>
        <section aria-label="Kinds" className="flex flex-col gap-0.5 pt-4">
          <h3 className={classNames("m-0 px-2 pb-1", caption)}>KINDS</h3>
          {(catalogue
            ? catalogue.kinds
            : kindNames.map((id) => ({ id, title: kindLabels[id][1], status: "available" as const, blurb: "" }))
          ).map((k) => {
            const Icon = kindIcons[k.id];
            return (
              <button
                key={k.id}
                type="button"
                disabled={!catalogue}
                {...usageAttrs("market.kind", k.id)}
                className={entry(selected?.name === "kind" && selected.kind === k.id)}
                onClick={() => go((x) => nav.kind(x, k.id, k.status))}
              >
                <Icon className="size-4 shrink-0" />
                <span className="flex-1 truncate">{k.title}</span>
                {catalogue &&
                  (k.status === "progress" ? (
                    <span className="rounded-full bg-surface-2 px-1.5 text-footnote text-text-3">Soon</span>
                  ) : (
                    <span className="text-callout text-text-3 tabular-nums">{listed.filter((c) => c.kind === k.id).length}</span>
                  ))}
              </button>
            );
          })}
        </section>
        {values &&
          filterGroups
            .filter((g) => values[g].length > 0)
            .map((g) => (
              <section key={g} aria-label={groupLabels[g]} className="flex flex-col gap-1.5 px-2 pt-4">
                <h3 className={classNames("m-0 pb-1", caption)}>{groupLabels[g].toUpperCase()}</h3>
                <div className="flex flex-wrap gap-1.5">
                  {values[g].map((value) => {
                    const on = n.filters[g].includes(value);
                    return (
                      <button
                        key={value}
                        type="button"
                        aria-pressed={on}
                        {...usageAttrs("market.filter", g)}
                        className={classNames(
                          "rounded-full border px-2.5 py-0.5 text-callout outline-none focus-visible:shadow-[0_0_0_2px_var(--ring)]",
                          on ? "border-brand bg-brand-soft text-brand" : "border-border-soft text-text-2 hover:bg-hover",
                        )}
                        onClick={() => go((x) => nav.filter(x, g, value))}
                      >
                        {value}
                      </button>
                    );
                  })}
                </div>
              </section>
            ))}
        <label className="flex items-center justify-between gap-3 px-2 pt-6 text-callout text-text-2">
          Hide what’s in my library
          <Switch
            checked={n.hide}
            {...usageAttrs("market.hide", onOff(!n.hide))}
            onCheckedChange={(on) => go((x) => nav.hide(x, on))}
          />
        </label>
      </div>
    </aside>
  );
}

// Each depth of the trail keeps its scroll position; going back restores it, anything else
// but no change at all starts at the top.
function useTrailScroll() {
  const area = useRef<HTMLDivElement>(null);
  const { trail } = storeNavigation.use();
  const positions = useRef<number[]>([]);
  const last = useRef(trail);
  useLayoutEffect(() => {
    const el = area.current;
    const before = last.current;
    last.current = trail;
    if (!el || before === trail) return;
    const text = (t: typeof trail) => t.map((v) => JSON.stringify(v));
    const was = text(before);
    const now = text(trail);
    if (was.join("\n") === now.join("\n")) return;
    const isPrefix = now.length < was.length && now.every((v, i) => v === was[i]);
    el.scrollTop = isPrefix ? (positions.current[now.length - 1] ?? 0) : 0;
  }, [trail]);
  const onScroll = (event: React.UIEvent<HTMLDivElement>) => {
    positions.current[trail.length - 1] = event.currentTarget.scrollTop;
  };
  return [area, onScroll] as const;
}

function Centre({ catalogue }: { catalogue: Catalogue }) {
  const n = storeNavigation.use();
  const counts = usePackCounts();
  const kept = landed.use();
  const listed = useMemo(
    () =>
      listedCards(
        catalogue,
        n.hide,
        counts,
        new Set([...kept].concat(catalogue.packs.filter((c) => isAdding(c.id)).map((c) => c.id))),
      ),
    [catalogue, n.hide, counts, kept],
  );
  const view = n.trail.at(-1) ?? { name: "start" as const };
  if (view.name === "start") return <StartView catalogue={catalogue} listed={listed} />;
  if (view.name === "results") return <ResultsView view={view} catalogue={catalogue} listed={listed} />;
  if (view.name === "kind") {
    const kind = catalogue.kinds.find((k) => k.id === view.kind);
    return kind ? <KindPage kind={kind} /> : <StartView catalogue={catalogue} listed={listed} />;
  }
  const card = catalogue.packs.find((c) => c.id === view.id);
  if (!card) return <StartView catalogue={catalogue} listed={listed} />;
  const before = n.trail.at(-2);
  return <PackPage key={card.id} card={card} listed={listed} back={before ? viewTitle(before, catalogue) : null} />;
}

export function StoreScreen() {
  const catalogue = useQuery(catalogueQuery);
  const offline = unreachable.use();
  const live = liveText.use();
  const [area, onScroll] = useTrailScroll();
  useOfflineFlag();

  useEffect(() => {
    screenShown.set(true);
    releaseImagesOnRemoval();
    return () => {
      stopPreview();
      leaveScreen();
    };
  }, []);
  useEffect(() => {
    if (catalogue.data) storeNavigation.set(mendTrail(storeNavigation.get(), catalogue.data));
  }, [catalogue.data]);

  const railed = marketplaceColumn.use();
  const [openedAnyway, setOpenedAnyway] = useState(false);
  const [measure, [folded = false]] = useSideColumns(centreMinWidth, [{ ...columnWidths, railed, openedAnyway }]);
  const unfold = () => {
    marketplaceColumn.set(false);
    setOpenedAnyway(true);
  };

  const said = offline ? `${offlineTitle}. ${offlineText}` : live;
  return (
    <div data-screen="store" className="relative flex h-full min-h-0">
      <h1 className="sr-only">Marketplace</h1>
      <div aria-live="polite" className="sr-only">
        {said}
      </div>
      <div
        ref={measure}
        className={classNames("flex min-h-0 min-w-0 flex-1", offline && "pointer-events-none opacity-35")}
        inert={offline || undefined}
      >
        <Column catalogue={catalogue.data} folded={folded} onUnfold={unfold} />
        <div
          ref={area}
          onScroll={onScroll}
          data-store-scroll
          className="min-h-0 min-w-0 flex-1 overflow-x-hidden overflow-y-auto"
        >
          <div className="mx-auto max-w-[1240px] px-8 py-6">
            {catalogue.data ? (
              <Centre catalogue={catalogue.data} />
            ) : catalogue.isError ? (
              <RefusalView query={catalogue} />
            ) : (
              <Loading />
            )}
          </div>
        </div>
      </div>
      {offline && (
        <div className="absolute inset-0 flex items-center justify-center">
          <div
            role="alertdialog"
            aria-label={offlineTitle}
            className="flex max-w-sm flex-col items-center gap-3 rounded-2xl border border-border-soft bg-surface p-8 text-center shadow-xl"
          >
            <WifiOffIcon className="size-8 text-text-3" />
            <h2 className="m-0 text-heading font-semibold">{offlineTitle}</h2>
            <p className="m-0 text-body text-text-2">{offlineText}</p>
            <Button variant="secondary" {...usageAttrs("market.retry")} onClick={rerunShown}>
              Try Again
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}
