// The one ranked search of the front end (library lists, tuning searches): a prefix beats
// initials, initials beat a substring, a substring beats scattered letters; within a tier the
// shorter text comes first.

export interface Rank {
  tier: number;
  length: number;
}

const wordCharacter = /[\p{L}\p{N}]/u;

function isWordCharacter(character: string): boolean {
  const code = character.charCodeAt(0);
  if (code < 128) return (code >= 48 && code <= 57) || (code >= 97 && code <= 122) || (code >= 65 && code <= 90);
  return wordCharacter.test(character);
}

// Whether the query's characters can be taken, in order, from letters and digits of the text, each
// either at a word's start or later in the word of the character taken before it. One pass per
// query character over the text keeps this O(|query|·|text|) where trying every way backtracks.
export function matchesWordStarts(query: string, text: string): boolean {
  const wanted = Array.from(query);
  if (wanted.length === 0 || !wanted.every(isWordCharacter)) return false;
  const characters = Array.from(text);
  const length = characters.length;
  // word[k]: the number of the word holding position k, or -1 between words; a start is where a
  // new number begins.
  const word = new Int32Array(length);
  const starts = new Uint8Array(length);
  let words = -1;
  let inside = false;
  for (let k = 0; k < length; k += 1) {
    const letter = isWordCharacter(characters[k]!);
    if (letter && !inside) {
      words += 1;
      starts[k] = 1;
    }
    inside = letter;
    word[k] = letter ? words : -1;
  }
  // reached[k]: the query so far can end with its last character taken at position k.
  let reached = new Uint8Array(length);
  let next = new Uint8Array(length);
  let any = false;
  for (let k = 0; k < length; k += 1) {
    reached[k] = starts[k] === 1 && characters[k] === wanted[0] ? 1 : 0;
    any ||= reached[k] === 1;
  }
  for (let i = 1; i < wanted.length && any; i += 1) {
    next.fill(0);
    any = false;
    let anyBefore = false;
    let inWordBefore = false;
    let currentWord = -2;
    for (let k = 0; k < length; k += 1) {
      const at = word[k]!;
      if (at !== currentWord) {
        currentWord = at;
        inWordBefore = false;
      }
      if (at >= 0 && characters[k] === wanted[i] && (starts[k] === 1 ? anyBefore : inWordBefore)) {
        next[k] = 1;
        any = true;
      }
      if (reached[k] === 1) {
        anyBefore = true;
        if (at >= 0) inWordBefore = true;
      }
    }
    [reached, next] = [next, reached];
  }
  return any;
}

function inOrder(query: string, text: string): boolean {
  let at = 0;
  for (const character of query) {
    const found = text.indexOf(character, at);
    if (found < 0) return false;
    at = found + character.length;
  }
  return true;
}

export function searchRank(query: string, text: string): Rank | null {
  const q = query.trim().toLowerCase();
  if (q === "") return null;
  const t = text.toLowerCase();
  const squeezed = q.replace(/\s+/gu, "");
  let tier: number;
  if (t.startsWith(q)) tier = 0;
  // Initials are letters in order too, so a text without them in order can skip the matcher.
  else if (!inOrder(squeezed, t)) return null;
  else if (matchesWordStarts(squeezed, t)) tier = 1;
  else if (t.includes(q)) tier = 2;
  else if (inOrder(squeezed, t)) tier = 3;
  else return null;
  return { tier, length: t.length };
}

// Compared as a pair, so a long text never slips into the next tier's places.
export function compareRanks(a: Rank, b: Rank): number {
  return a.tier - b.tier || a.length - b.length;
}

// The best rank of the query over several texts of one item (a name and its other names).
export function bestSearchRank(query: string, texts: readonly string[]): Rank | null {
  let best: Rank | null = null;
  for (const text of texts) {
    const rank = searchRank(query, text);
    if (rank && (best === null || compareRanks(rank, best) < 0)) best = rank;
  }
  return best;
}

// The items that match, best first; equal ranks keep the order the list came in.
export function searchItems<T>(items: readonly T[], query: string, textOf: (item: T) => string): T[] {
  const ranked: { item: T; rank: Rank; index: number }[] = [];
  items.forEach((item, index) => {
    const rank = searchRank(query, textOf(item));
    if (rank) ranked.push({ item, rank, index });
  });
  ranked.sort((a, b) => compareRanks(a.rank, b.rank) || a.index - b.index);
  return ranked.map((entry) => entry.item);
}
