// The centre's views: start, featured carousel, results, pack page and kind page, and the
// refusal view that stands in for a query the marketplace refused.
import { useQuery, type UseQueryResult } from "@tanstack/react-query";
import { ArrowLeftIcon, ChevronLeftIcon, ChevronRightIcon, DrumIcon, XIcon } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ComponentType } from "react";
import { screenIcons } from "../../kit/brand";
import { Button } from "../../kit/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuTrigger,
} from "../../kit/menu";
import { Skeleton } from "../../kit/skeleton";
import { usageAttrs } from "../../services/usage";
import { refusalOf, type Catalogue, type KindName, type MarketCard, type MarketKind } from "./api";
import { moreLikeThis, results, rowCount, sortLabels, type Sort } from "./browse";
import { exerciseCount, priceText } from "./cards";
import { Cover } from "./Cover";
import { Markdown } from "./markdown";
import { go, nav, storeNavigation, type StoreView } from "./navigation";
import { AddButton, InsideList, kindLabels, openInExercises, PackTile, usePackCounts } from "./PackControls";
import { resetPreviews } from "./preview";
import { ResultsGrid } from "./ResultsGrid";
import { kindPageQuery, packPageQuery } from "./queries";

export const kindIcons: Record<KindName, ComponentType<{ className?: string }>> = {
  exercises: screenIcons.exercises,
  routines: screenIcons.routines,
  "chord-progressions": screenIcons.chords,
  "drum-beats": DrumIcon,
};

export function RefusalView({ query }: { query: Pick<UseQueryResult<unknown, unknown>, "error" | "refetch"> }) {
  const refusal = refusalOf(query.error);
  if (refusal === "unreachable") return null;
  return (
    <div role="status" className="flex flex-col items-center gap-3 py-16 text-center">
      {refusal === "needs_newer_app" ? (
        <p className="m-0 text-body text-text-2">The marketplace needs a newer version of Quavelin.</p>
      ) : (
        <>
          <p className="m-0 text-body text-text-2">The marketplace can’t be shown right now.</p>
          <Button variant="secondary" {...usageAttrs("market.retry")} onClick={() => void query.refetch()}>
            Try Again
          </Button>
        </>
      )}
    </div>
  );
}

export function Loading() {
  return (
    <div aria-label="Reading the marketplace" role="status" className="grid grid-cols-3 gap-4 py-6">
      {[0, 1, 2].map((i) => (
        <Skeleton key={i} className="h-40 rounded-xl" />
      ))}
    </div>
  );
}

// The current dot fills over a few seconds; when it is full the carousel turns.
function DotFill({ onDone }: { onDone: () => void }) {
  const [filling, setFilling] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setFilling(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <span
      className="absolute inset-y-0 left-0 bg-white"
      style={{ width: filling ? "100%" : 0, transition: filling ? "width 7s linear" : "none" }}
      onTransitionEnd={onDone}
    />
  );
}

function HeroCarousel({ catalogue, packs }: { catalogue: Catalogue; packs: string[] }) {
  const { hero } = storeNavigation.use();
  const cards = packs.map((id) => catalogue.packs.find((c) => c.id === id)).filter((c): c is MarketCard => !!c);
  const index = hero < cards.length ? hero : 0;
  const card = cards[index];
  const [run, setRun] = useState(0);
  if (!card) return null;
  const show = (i: number) => {
    go((n) => nav.hero(n, (i + cards.length) % cards.length));
    setRun((r) => r + 1);
  };
  return (
    <section aria-label="Featured" className="relative overflow-hidden rounded-2xl border border-border-soft">
      <Cover card={card} className="absolute inset-0" />
      <div className="relative flex min-h-64 flex-col justify-end gap-2 bg-gradient-to-t from-black/70 to-transparent p-6 text-white">
        <span className="text-caption font-semibold tracking-caps uppercase opacity-80">{kindLabels[card.kind][0]}</span>
        <h2 className="m-0 font-heading text-display font-bold">{card.title}</h2>
        {card.subtitle && <p className="m-0 text-body opacity-90">{card.subtitle}</p>}
        <p className="m-0 text-callout opacity-80">
          {exerciseCount(card)} · {priceText(card)}
        </p>
        <div className="flex flex-wrap items-center gap-3 pt-2">
          <AddButton card={card} place="hero" />
          <Button
            variant="outline"
            size="cta"
            {...usageAttrs("market.hero", "view")}
            onClick={() => go((n) => nav.pack(n, card.id))}
          >
            View
          </Button>
        </div>
        {cards.length > 1 && (
          <div className="flex items-center gap-2 pt-3">
            <Button
              size="icon-sm"
              variant="ghost"
              aria-label="Previous featured pack"
              {...usageAttrs("market.hero", "arrow")}
              onClick={() => show(index - 1)}
            >
              <ChevronLeftIcon />
            </Button>
            <div role="group" aria-label="Featured packs" className="flex gap-1.5">
              {cards.map((c, i) => (
                <button
                  key={c.id}
                  type="button"
                  aria-label={`Show ${c.title}`}
                  aria-current={i === index || undefined}
                  {...usageAttrs("market.hero", "dot")}
                  className="relative h-1.5 w-6 overflow-hidden rounded-full bg-white/30 outline-none focus-visible:shadow-[0_0_0_2px_var(--ring)]"
                  onClick={() => show(i)}
                >
                  {i === index && <DotFill key={`${index}-${run}`} onDone={() => show(index + 1)} />}
                </button>
              ))}
            </div>
            <Button
              size="icon-sm"
              variant="ghost"
              aria-label="Next featured pack"
              {...usageAttrs("market.hero", "arrow")}
              onClick={() => show(index + 1)}
            >
              <ChevronRightIcon />
            </Button>
          </div>
        )}
      </div>
    </section>
  );
}

function useWidth(): [React.RefObject<HTMLDivElement | null>, number] {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, width];
}

function Row({ title, packs, listed }: { title: string; packs: string[]; listed: MarketCard[] }) {
  const [ref, width] = useWidth();
  const cards = packs.flatMap((id) => listed.filter((c) => c.id === id).slice(0, 1));
  if (cards.length === 0) return null;
  return (
    <section aria-label={title} className="flex flex-col gap-3">
      <div className="flex items-center justify-between">
        <h2 className="m-0 text-heading font-semibold">{title}</h2>
        <Button variant="ghost" size="sm" {...usageAttrs("market.see-all")} onClick={() => go((n) => nav.row(n, title, packs))}>
          See all
        </Button>
      </div>
      <div ref={ref} className="grid gap-6" style={{ gridTemplateColumns: `repeat(${rowCount(width)}, minmax(0, 1fr))` }}>
        {cards.slice(0, rowCount(width)).map((c) => (
          <PackTile key={c.id} card={c} from="row" />
        ))}
      </div>
    </section>
  );
}

function KindsGrid({ kinds, listed }: { kinds: MarketKind[]; listed: MarketCard[] }) {
  return (
    <section aria-label="Kinds" className="flex flex-col gap-3">
      <h2 className="m-0 text-heading font-semibold">Kinds</h2>
      <div className="grid grid-cols-2 gap-3">
        {kinds.map((k) => {
          const Icon = kindIcons[k.id];
          const n = listed.filter((c) => c.kind === k.id).length;
          return (
            <button
              key={k.id}
              type="button"
              {...usageAttrs("market.kind", k.id)}
              className="flex items-start gap-3 rounded-xl border border-border-soft bg-surface p-4 text-left outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]"
              onClick={() => go((nv) => nav.kind(nv, k.id, k.status))}
            >
              <Icon className="mt-0.5 size-5 shrink-0 text-text-2" />
              <span className="flex min-w-0 flex-col gap-1">
                <span className="text-body font-semibold text-text">{k.title}</span>
                <span className="line-clamp-2 text-callout text-text-3">{k.blurb}</span>
                <span className="text-footnote text-text-2">
                  {k.status === "progress" ? "Coming soon" : `${n} ${n === 1 ? "pack" : "packs"}`}
                </span>
              </span>
            </button>
          );
        })}
      </div>
    </section>
  );
}

export function StartView({ catalogue, listed }: { catalogue: Catalogue; listed: MarketCard[] }) {
  return (
    <div className="flex flex-col gap-8">
      {catalogue.start.map((s, i) =>
        s.type === "hero" ? (
          <HeroCarousel key={i} catalogue={catalogue} packs={s.packs} />
        ) : s.type === "row" ? (
          <Row key={i} title={s.title} packs={s.packs} listed={listed} />
        ) : (
          <KindsGrid key={i} kinds={catalogue.kinds} listed={listed} />
        ),
      )}
    </div>
  );
}

export function viewTitle(view: StoreView, catalogue: Catalogue): string {
  if (view.name === "start") return "Discover";
  if (view.name === "pack") return catalogue.packs.find((c) => c.id === view.id)?.title ?? "";
  if (view.name === "kind") return catalogue.kinds.find((k) => k.id === view.kind)?.title ?? "";
  if (view.base.by === "all") return "All Items";
  if (view.base.by === "kind") {
    const kind = view.base.kind;
    return catalogue.kinds.find((k) => k.id === kind)?.title ?? "";
  }
  if (view.base.by === "row") return view.base.title;
  return "Results";
}

export function ResultsView({
  view,
  catalogue,
  listed,
}: {
  view: Extract<StoreView, { name: "results" }>;
  catalogue: Catalogue;
  listed: MarketCard[];
}) {
  const n = storeNavigation.use();
  const found = results(listed, view.base, n.search, n.filters, n.sort);
  const unhidden = n.hide ? results(catalogue.packs, view.base, n.search, n.filters, n.sort) : found;
  const chips = (["style", "technique", "level"] as const).flatMap((g) => n.filters[g].map((value) => ({ g, value })));
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center gap-3">
        <h1 className="m-0 font-heading text-display font-bold">{viewTitle(view, catalogue)}</h1>
        <span className="text-callout text-text-3">{found.length}</span>
        <DropdownMenu>
          <DropdownMenuTrigger render={<Button variant="outline" size="toolbar" className="ml-auto" />}>
            Sort: {sortLabels[n.sort]}
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end" className="min-w-40">
            <DropdownMenuRadioGroup value={n.sort}>
              {(["featured", "new", "az"] as Sort[]).map((s) => (
                <DropdownMenuRadioItem
                  key={s}
                  value={s}
                  {...usageAttrs("market.sort", s)}
                  onClick={() => go((x) => nav.sort(x, s))}
                >
                  {sortLabels[s]}
                </DropdownMenuRadioItem>
              ))}
            </DropdownMenuRadioGroup>
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
      {chips.length > 0 && (
        <div className="flex flex-wrap gap-2">
          {chips.map(({ g, value }) => (
            <Button
              key={g + value}
              size="xs"
              variant="secondary"
              aria-label={`Remove ${value}`}
              {...usageAttrs("market.filter", g)}
              onClick={() => go((x) => nav.filter(x, g, value))}
            >
              {value} <XIcon />
            </Button>
          ))}
        </div>
      )}
      {found.length > 0 ? (
        <ResultsGrid cards={found} />
      ) : unhidden.length > 0 ? (
        <p className="m-0 py-10 text-center text-body text-text-3">Everything here is in your library.</p>
      ) : (
        <div className="flex flex-col items-center gap-3 py-10">
          <p className="m-0 text-body text-text-3">No packs match.</p>
          <Button variant="secondary" {...usageAttrs("market.clear-filters")} onClick={() => go(nav.clearFilters)}>
            Clear Filters
          </Button>
        </div>
      )}
    </div>
  );
}

export function BackLink({ title }: { title: string }) {
  return (
    <Button variant="ghost" size="sm" className="self-start" {...usageAttrs("market.back")} onClick={() => go(nav.back)}>
      <ArrowLeftIcon /> {title}
    </Button>
  );
}

export function PackPage({ card, listed, back }: { card: MarketCard; listed: MarketCard[]; back: string | null }) {
  const page = useQuery(packPageQuery(card.id));
  const openButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    resetPreviews(card.id);
    return () => resetPreviews(null);
  }, [card.id]);
  usePackCounts();
  const blocks = page.data?.blocks ?? [];
  const lines = page.data?.exercises ?? [];
  const tags = [kindLabels[card.kind][0], ...card.style, card.level].filter((t) => t !== "");
  const more = moreLikeThis(card, listed);
  const followUp = (
    <Button
      ref={openButton}
      variant="outline"
      size="cta"
      {...usageAttrs("market.open")}
      onClick={() => void openInExercises(card, lines)}
    >
      Open in Exercises
    </Button>
  );
  return (
    <div className="flex flex-col gap-5">
      {back !== null && <BackLink title={back} />}
      {page.isPending ? (
        <Loading />
      ) : page.isError ? (
        <RefusalView query={page} />
      ) : (
        <>
          {blocks.some((b) => b.type === "hero") && (
            <header className="flex flex-col gap-3">
              <Cover card={card} className="h-48 rounded-2xl" />
              <div className="flex flex-wrap gap-2">
                {tags.map((t) => (
                  <span key={t} className="rounded-full bg-surface-2 px-2 py-0.5 text-footnote font-semibold text-text-2">
                    {t}
                  </span>
                ))}
              </div>
              <h1 className="m-0 font-heading text-display font-bold">{card.title}</h1>
              {card.subtitle && <p className="m-0 text-body text-text-2">{card.subtitle}</p>}
            </header>
          )}
          <div className="flex flex-wrap items-start gap-8">
            <div className="flex min-w-0 flex-[2_1_420px] flex-col gap-6">
              {blocks.map((b, i) =>
                b.type === "text" ? (
                  <Markdown key={i} source={b.markdown} />
                ) : b.type === "inside" ? (
                  <InsideList key={i} card={card} lines={lines} />
                ) : b.type === "more" && more.length > 0 ? (
                  <section key={i} aria-label="More like this" className="flex flex-col gap-3">
                    <h2 className="m-0 text-caption font-medium tracking-caps text-text-3 uppercase">MORE LIKE THIS</h2>
                    <div className="grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-4">
                      {more.map((c) => (
                        <PackTile key={c.id} card={c} from="more" />
                      ))}
                    </div>
                  </section>
                ) : null,
              )}
            </div>
            <aside
              aria-label="Price and facts"
              className="flex flex-[1_1_240px] flex-col gap-4 rounded-xl border border-border-soft bg-surface p-4"
            >
              <span className="text-heading font-semibold">{priceText(card)}</span>
              <AddButton card={card} place="page" followUp={followUp} followUpRef={openButton} />
              {blocks.some((b) => b.type === "facts") && (
                <dl className="m-0 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-callout">
                  <dt className="text-text-3">Exercises</dt>
                  <dd className="m-0 text-text">{card.summary.exercises.length}</dd>
                  <dt className="text-text-3">Tuning</dt>
                  <dd className="m-0 text-text">{card.tuning}</dd>
                  <dt className="text-text-3">Level</dt>
                  <dd className="m-0 text-text">{card.level}</dd>
                </dl>
              )}
            </aside>
          </div>
        </>
      )}
    </div>
  );
}

export function KindPage({ kind }: { kind: MarketKind }) {
  const page = useQuery(kindPageQuery(kind.id));
  const Icon = kindIcons[kind.id];
  if (page.isPending) return <Loading />;
  if (page.isError) return <RefusalView query={page} />;
  return (
    <div className="flex flex-col gap-6">
      {page.data.blocks.map((b, i) =>
        b.type === "hero" ? (
          <section key={i} className="relative overflow-hidden rounded-2xl border border-border-soft bg-surface p-8">
            <Icon className="absolute -right-6 -bottom-6 size-48 text-text opacity-5" />
            <span className="text-caption font-semibold tracking-caps text-text-3 uppercase">{b.label}</span>
            <h1 className="m-0 font-heading text-display font-bold">{b.title}</h1>
            <p className="m-0 max-w-prose pt-2 text-body text-text-2">{b.text}</p>
          </section>
        ) : (
          <section key={i} className="flex gap-3">
            <Icon className="mt-1 size-5 shrink-0 text-text-3" />
            <div>
              <h2 className="m-0 text-heading font-semibold">{b.title}</h2>
              <p className="m-0 text-body text-text-2">{b.text}</p>
            </div>
          </section>
        ),
      )}
    </div>
  );
}
