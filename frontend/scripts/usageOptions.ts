// The option ids the usage catalogue names and the front end reports, derived from the theory code
// and the built-in catalogues so that the two sides cannot drift apart.
import {
  allDegreeSets,
  analyseFormula,
  hasEnoughNotes,
  omittableDegrees,
  type ChordFormula,
  type Degree,
} from "../src/theory/chordFormulas";
import { chordKindOfFormula, namedChordKinds } from "../src/theory/chordCatalogue";
import { metronomeSounds } from "../src/theory/drumBeats";
import { acceptedRootNames } from "../src/theory/notes";
import { categoryList } from "../src/theory/scales";
import { allowedOnScreens, builtInTunings } from "../src/theory/tunings";

export interface UsageOptions {
  chordRoots: string[];
  chordKinds: string[];
  tunings: string[];
  screenTunings: string[];
  scaleCategories: string[];
  metronomeSounds: string[];
}

function subsets<T>(list: readonly T[]): T[][] {
  return list.reduce<T[][]>((all, item) => [...all, ...all.map((s) => [...s, item])], [[]]);
}

/**
 * Every chord-kind id the chord tools can produce: each analysable degree set, without omissions and
 * with every subset of its omittable degrees left out, where enough notes remain. Named ids come
 * first in table order, then the symbol ids in byte order.
 */
export function chordKindIds(): string[] {
  const ids = new Set<string>();
  for (const set of allDegreeSets()) {
    const formula = analyseFormula(set);
    if (!formula) continue;
    for (const omissions of subsets<Degree>(omittableDegrees(formula))) {
      const variant: ChordFormula = { ...formula, omissions };
      if (hasEnoughNotes(variant)) ids.add(chordKindOfFormula(variant).id);
    }
  }
  const named = namedChordKinds.map((k) => k.id);
  const others = [...ids].filter((id) => !named.includes(id)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return [...named, ...others];
}

export function usageOptions(): UsageOptions {
  const tunings = [...builtInTunings.map((t) => t.id), "custom"];
  return {
    chordRoots: [...acceptedRootNames],
    chordKinds: chordKindIds(),
    tunings,
    screenTunings: [...builtInTunings.filter(allowedOnScreens).map((t) => t.id), "custom"],
    scaleCategories: categoryList.map((c) => c.id),
    metronomeSounds: metronomeSounds.map((s) => s.id),
  };
}

export function usageOptionsText(options: UsageOptions): string {
  return `${JSON.stringify(options, null, 2)}\n`;
}
