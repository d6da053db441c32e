// "Pick a Scale": the catalogue's categories on the left, a category's scales or the search's
// results on the right. It is mounted when it opens, on the category of the scale in use.
import { CheckIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { caption } from "../../kit/cards";
import { classNames } from "../../kit/classNames";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../../kit/dialog";
import { SearchField } from "../../kit/search-field";
import { usageAttrs } from "../../services/usage";
import { categoryList, patternsInCategory, type ScalePattern } from "../../theory/scales";
import { scaleSearch } from "./scaleTheory";

const rowClass =
  "flex w-full items-baseline justify-between gap-3 rounded-md px-2 py-1.5 text-left text-body outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]";

export function ScalePicker({
  open,
  inUse,
  onPick,
  onClose,
}: {
  open: boolean;
  inUse: ScalePattern;
  onPick: (pattern: ScalePattern) => void;
  onClose: () => void;
}) {
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState(inUse.categories[0]?.id ?? categoryList[0]!.id);
  const counts = useMemo(() => new Map(categoryList.map((c) => [c.id, patternsInCategory(c.id).length])), []);
  const found = useMemo(() => (query.trim() === "" ? null : scaleSearch(query)), [query]);
  const shown = categoryList.find((c) => c.id === category)!;
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const id = requestAnimationFrame(() =>
      list.current?.querySelector('[aria-current="true"]')?.scrollIntoView({ block: "nearest" }),
    );
    return () => cancelAnimationFrame(id);
  }, [open, category, found]);

  const row = (pattern: ScalePattern, right: string) => (
    <li key={pattern.key}>
      <button
        type="button"
        aria-current={pattern.key === inUse.key ? "true" : undefined}
        className={classNames(rowClass, pattern.key === inUse.key && "bg-pressed")}
        {...usageAttrs("scale-picker.pick", pattern.id)}
        onClick={() => onPick(pattern)}
      >
        <span className="flex min-w-0 items-center gap-1.5">
          <span className="truncate">{pattern.name}</span>
          {pattern.key === inUse.key && <CheckIcon aria-label="In use" className="size-3.5 shrink-0 text-brand-light" />}
        </span>
        <span className="shrink-0 text-callout text-text-3">{right}</span>
      </button>
    </li>
  );

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (!next) onClose();
      }}
      onOpenChangeComplete={(next) => {
        if (!next) setQuery("");
      }}
    >
      <DialogContent className="flex h-[min(640px,calc(100vh-4rem))] flex-col wide:max-w-[720px]">
        <DialogHeader>
          <DialogTitle>Pick a Scale</DialogTitle>
          <DialogDescription className="sr-only">Choose a category, then click a scale to pick it.</DialogDescription>
        </DialogHeader>
        <SearchField value={query} onChange={setQuery} label="Search scales" usage="scale-picker.search" />
        <div className="flex min-h-0 flex-1 gap-3">
          <section aria-label="Categories" className="flex w-56 shrink-0 flex-col">
            <h3 className={classNames("m-0 px-2 pb-1", caption)}>Categories</h3>
            <ul className="m-0 min-h-0 flex-1 list-none overflow-y-auto p-0">
              {categoryList.map((c) => (
                <li key={c.id}>
                  <button
                    type="button"
                    aria-current={found === null && c.id === category ? "true" : undefined}
                    className={classNames(rowClass, found === null && c.id === category && "bg-pressed")}
                    {...usageAttrs("scale-picker.category", c.id)}
                    onClick={() => {
                      setQuery("");
                      setCategory(c.id);
                    }}
                  >
                    <span className="truncate">{c.name}</span>
                    <span className="shrink-0 text-callout text-text-3 tabular-nums">{counts.get(c.id)}</span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
          <div ref={list} className="min-h-0 min-w-0 flex-1 overflow-y-auto">
            {found === null ? (
              <section aria-label={shown.name}>
                <h3 className={classNames("m-0 px-2 pb-1", caption)}>{shown.name}</h3>
                <ul className="m-0 list-none p-0">{patternsInCategory(category).map((p) => row(p, p.degrees.join(" ")))}</ul>
              </section>
            ) : found.length === 0 ? (
              <p className="m-0 px-2 pt-6 text-center text-callout text-text-3">No scales match “{query.trim()}”.</p>
            ) : (
              <ul aria-label="Scales found" className="m-0 list-none p-0">
                {found.map((f) => row(f.pattern, f.category?.name ?? ""))}
              </ul>
            )}
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
