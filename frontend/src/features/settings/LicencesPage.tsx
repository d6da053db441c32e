import { ChevronRightIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { classNames } from "../../kit/classNames";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "../../kit/collapsible";
import { logError } from "../../services/log";
import type { PackIndexEntry } from "../../bridge/records";
import { packLicenceText, usePacks } from "../playback";
import { usageAttrs } from "../../services/usage";
import {
  licencesData,
  loadLicences,
  openLicenceParts,
  setLicencePartOpen,
  type LicencePart,
  type LicencesData,
} from "./licences";

// The licence goes to a line of its own under the name when the two do not fit on one, so that a
// long expression never squeezes the name away.
function RowHead({ name, version, licence }: { name: string; version: string | null; licence: string | null }) {
  return (
    <span className="flex min-w-0 flex-1 flex-wrap items-baseline gap-x-3">
      <span data-part="name" className="max-w-full min-w-0 truncate text-body font-medium text-text">
        {name}
      </span>
      {version !== null && <span className="text-callout text-text-3">{version}</span>}
      {licence !== null && <span className="ml-auto max-w-full pl-3 text-right text-callout text-text-3">{licence}</span>}
    </span>
  );
}

// A manifest names its licence by an SPDX expression; one that holds a whole licence text shows it
// in the row's body instead of its head.
const isExpression = (licence: string) => !/[\n\r]/.test(licence) && licence.length <= 120;

function PackRow({ pack }: { pack: PackIndexEntry }) {
  const licence = packLicenceText(pack.licence);
  const expression = isExpression(licence);
  return (
    <div data-pack={pack.folder} className="py-2.5 pl-7">
      <RowHead name={pack.name} version={pack.version} licence={expression ? licence : null} />
      {pack.credits.length > 0 && (
        <ul className="selectable m-0 mt-1 flex list-none flex-col p-0 text-callout text-text-2">
          {pack.credits.map((credit, index) => (
            <li key={index}>{credit}</li>
          ))}
        </ul>
      )}
      {!expression && (
        <pre className="selectable m-0 mt-2 max-h-[240px] overflow-y-auto rounded-md border border-border-soft bg-bg p-4 font-mono text-footnote whitespace-pre-wrap text-text-2">
          {licence}
        </pre>
      )}
    </div>
  );
}

function PartRow({ part, index, data, open }: { part: LicencePart; index: number; data: LicencesData; open: boolean }) {
  return (
    <Collapsible open={open} onOpenChange={(next) => setLicencePartOpen(index, next)}>
      <CollapsibleTrigger
        {...usageAttrs("licences.part", open ? "collapse" : "expand")}
        className="flex w-full items-center gap-3 rounded-md py-2.5 text-left outline-none focus-visible:shadow-[0_0_0_2px_var(--ring)]"
      >
        <ChevronRightIcon
          className={classNames("size-4 shrink-0 text-text-3 transition-transform duration-150", open && "rotate-90")}
        />
        <RowHead name={part.name} version={part.version} licence={part.licence} />
      </CollapsibleTrigger>
      <CollapsibleContent className="flex flex-col gap-3 pb-4 pl-7">
        {part.source !== "" && <span className="selectable text-callout break-all text-text-2">{part.source}</span>}
        {part.texts.map((textIndex) => (
          <pre
            key={textIndex}
            className="selectable m-0 max-h-[420px] overflow-y-auto rounded-md border border-border-soft bg-bg p-4 font-mono text-footnote whitespace-pre-wrap text-text-2"
          >
            {data.texts[textIndex]}
          </pre>
        ))}
      </CollapsibleContent>
    </Collapsible>
  );
}

function SectionCard({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-1.5">
      <h2 className="m-0 font-heading text-large-title font-semibold">{title}</h2>
      <div className="rounded-xl border border-border-soft bg-surface px-4 [&>*+*]:border-t [&>*+*]:border-border-soft">
        {children}
      </div>
    </section>
  );
}

export function LicencesPage() {
  const data = licencesData.use();
  const open = openLicenceParts.use();
  const packs = usePacks();
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    loadLicences().catch((failure: unknown) => {
      logError("licences", failure);
      if (live) setError(failure instanceof Error ? failure.message : String(failure));
    });
    return () => {
      live = false;
    };
  }, []);

  const shipped = packs.filter((pack) => pack.shipped && pack.broken === null);
  const covered = (part: LicencePart) => part.pack !== null && shipped.some((pack) => pack.id === part.pack);
  const indexed = data ? data.parts.map((part, index) => ({ part, index })) : [];
  const sounds = indexed.filter(({ part }) => part.kind === "sound" && !covered(part));
  const software = indexed.filter(({ part }) => part.kind === "software" && !covered(part));

  return (
    <div data-screen="licences" className="h-full overflow-y-auto">
      <div className="mx-auto flex max-w-[880px] flex-col gap-6 px-8 pt-7 pb-10">
        <header className="flex flex-col gap-0.5">
          <h1 className="m-0 font-heading text-display leading-tight font-bold tracking-display">Licenses</h1>
          <p className="m-0 text-callout text-text-3">
            Quavelin is built on the work of others: the sounds and the open-source software it ships with, each under its
            license. Thank you to everyone who made them.
          </p>
        </header>
        {error !== null && <p className="m-0 text-callout text-bad-text">The licenses can’t be listed: {error}</p>}
        {data && (
          <>
            <SectionCard title="Sounds">
              {shipped.map((pack) => (
                <PackRow key={pack.folder} pack={pack} />
              ))}
              {sounds.map(({ part, index }) => (
                <PartRow key={index} part={part} index={index} data={data} open={open.has(index)} />
              ))}
            </SectionCard>
            <SectionCard title="Software">
              {software.map(({ part, index }) => (
                <PartRow key={index} part={part} index={index} data={data} open={open.has(index)} />
              ))}
            </SectionCard>
          </>
        )}
      </div>
    </div>
  );
}
