// Text lengths in characters (Unicode code points), as the back end counts them: an emoji is one
// character, where a string's length and an input's maxLength count it as two.

export function charCount(text: string): number {
  let n = text.length;
  for (let i = 0; i < text.length; i++) if (isLowHalf(text.charCodeAt(i)) && i > 0 && isHighHalf(text.charCodeAt(i - 1))) n -= 1;
  return n;
}

// The first `limit` characters; a pair that makes one character is never split.
export function firstChars(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = 0;
  let n = 0;
  for (const char of text) {
    if (n === limit) break;
    end += char.length;
    n += 1;
  }
  return text.slice(0, end);
}

// A name as the forms keep it: trimmed, cut to `limit` characters, trimmed again.
export function cutName(text: string, limit: number): string {
  return firstChars(text.trim(), limit).trim();
}

// What a field limited to `limit` characters holds after an edit turned `before` into `after`: as
// with maxLength, only the inserted text is cut short, so typing into a full field changes nothing
// and a paste keeps what fits; `caret` is where the cursor then belongs.
export function fitChars(before: string, after: string, limit: number): { text: string; caret: number } {
  if (charCount(after) <= limit) return { text: after, caret: -1 };
  let start = 0;
  const most = Math.min(before.length, after.length);
  while (start < most && before[start] === after[start]) start += 1;
  let tail = 0;
  while (tail < most - start && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail += 1;
  // never start or end inside a pair
  if (start > 0 && isLowHalf(after.charCodeAt(start))) start -= 1;
  if (tail > 0 && isLowHalf(after.charCodeAt(after.length - tail))) tail -= 1;
  const kept = charCount(after.slice(0, start)) + charCount(after.slice(after.length - tail));
  if (kept > limit) return { text: firstChars(after, limit), caret: -1 };
  const inserted = firstChars(after.slice(start, after.length - tail), limit - kept);
  return { text: after.slice(0, start) + inserted + after.slice(after.length - tail), caret: start + inserted.length };
}

function isLowHalf(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

function isHighHalf(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}
