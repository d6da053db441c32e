// The text of any thrown value for a log line or an error message: an error's name, message and
// first stack frame, anything else as JSON where it can be, cut to a length the back end takes.
export const cutLength = 2000;

// Cuts by code points' UTF-16 units but never between the two halves of a surrogate pair: a lone
// half is not valid Unicode, and the back end refuses the whole line.
export function cutTo(text: string, length: number): string {
  if (text.length <= length) return text;
  let end = length;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

export function cutText(text: string): string {
  return text.length <= cutLength ? text : `${cutTo(text, cutLength)}…`;
}

export function valueText(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // falls through to the plain conversion
  }
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

function isError(value: unknown): value is Error {
  return (
    value instanceof Error ||
    (typeof value === "object" && value !== null && "stack" in value && "message" in value && "name" in value)
  );
}

export function errorText(value: unknown): string {
  if (!isError(value)) return cutText(valueText(value));
  const head = `${String(value.name)}: ${String(value.message)}`;
  const lines = typeof value.stack === "string" ? value.stack.split("\n") : [];
  let place: string | undefined;
  for (const raw of lines) {
    let line = raw.trim();
    if (line.startsWith("at ")) line = line.slice(3);
    if (line.includes(":") && !line.startsWith(head) && line !== String(value.message)) {
      place = line;
      break;
    }
  }
  return cutText(place === undefined ? head : `${head} at ${place}`);
}
