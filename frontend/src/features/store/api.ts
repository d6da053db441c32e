// The marketplace commands, each rejection turned into one of the three refusal words.
import { invoke } from "../../bridge/bridge";
import type { JsonRecord } from "../../bridge/records";
import { logWarn } from "../../services/log";
import { libraryApi } from "../../services/library/libraryApi";
import { errorText } from "../../bridge/errorText";

export const kindNames = ["exercises", "routines", "chord-progressions", "drum-beats"] as const;
export type KindName = (typeof kindNames)[number];

export interface MarketKind {
  id: KindName;
  title: string;
  status: "available" | "progress";
  blurb: string;
}

export interface MarketCard {
  id: string;
  version: number;
  kind: KindName;
  title: string;
  subtitle: string;
  colour: string;
  cover?: string;
  style: string[];
  technique: string[];
  level: string;
  tuning: string;
  price: { free: boolean };
  rating?: { stars: number; count: number };
  minApp: string;
  added: string;
  summary: { exercises: string[]; text: string };
  needsNewer: boolean;
}

export type MarketSection =
  { type: "hero"; packs: string[] } | { type: "row"; title: string; packs: string[] } | { type: "kinds" };

export interface Catalogue {
  kinds: MarketKind[];
  start: MarketSection[];
  packs: MarketCard[];
}

export interface PackLine {
  name: string;
  target: number;
  item: string;
  bars?: { first: number; last: number };
  track: number;
  along?: number[];
}

export type PageBlock =
  { type: "hero" } | { type: "text"; markdown: string } | { type: "inside" } | { type: "facts" } | { type: "more" };
export interface PackPage {
  blocks: PageBlock[];
  exercises: PackLine[];
}

export type KindBlock =
  { type: "hero"; label: string; title: string; text: string } | { type: "note"; title: string; text: string };
export interface KindPage {
  blocks: KindBlock[];
}

export const refusalWords = ["needs_newer_app", "unreadable", "unreachable"] as const;
export type Refusal = (typeof refusalWords)[number];

export class MarketRefusal extends Error {
  readonly refusal: Refusal;
  constructor(refusal: Refusal) {
    super(refusal);
    this.name = "MarketRefusal";
    this.refusal = refusal;
  }
}

export function refusalOf(error: unknown): Refusal {
  return error instanceof MarketRefusal ? error.refusal : "unreadable";
}

async function refused<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (rejection) {
    if (typeof rejection === "string" && (refusalWords as readonly string[]).includes(rejection))
      throw new MarketRefusal(rejection as Refusal);
    logWarn("marketplace", `shown as unreadable: ${errorText(rejection)}`);
    throw new MarketRefusal("unreadable");
  }
}

export type AddOutcome = "added" | "already_added";

export const marketplaceApi = {
  catalogue: () => refused(async () => (await invoke("marketplace_catalogue")) as unknown as Catalogue),
  packPage: (id: string) =>
    refused(async () => ((await invoke("marketplace_page", { page: { pack: id } })) as { pack: PackPage }).pack),
  kindPage: (kind: KindName) =>
    refused(async () => ((await invoke("marketplace_page", { page: { kind } })) as { kind: KindPage }).kind),
  packLines: (id: string) => refused(async () => (await invoke("marketplace_pack_lines", { pack: id })) as PackLine[]),
  image: (name: string) => refused(() => invoke("marketplace_image", { name })),
  exerciseFile: (pack: string, item: string, why: "listen" | "settings") =>
    refused(() => invoke("marketplace_exercise_file", { pack, item, why })),
  // Not wrapped: its rejections are "already_added" and "failed", which the add flow reads itself.
  add: async (id: string, practices: JsonRecord, checked: JsonRecord): Promise<AddOutcome> => {
    try {
      await libraryApi.addPack(id, practices, checked);
      return "added";
    } catch (rejection) {
      if (rejection === "already_added") return "already_added";
      throw rejection;
    }
  },
};
