// Moving through a grid of chord tiles with the arrow keys, and the group the scrolled grid is at.

/** The next tile index: Left and Right step through all tiles, Up and Down keep the column within each group's rows. */
export function gridMove(index: number, sizes: readonly number[], columns: number, key: string): number | undefined {
  const total = sizes.reduce((sum, n) => sum + n, 0);
  if (total === 0) return undefined;
  if (!Number.isInteger(index) || index < 0 || index >= total) return 0;
  if (key === "ArrowLeft") return Math.max(0, index - 1);
  if (key === "ArrowRight") return Math.min(total - 1, index + 1);
  if (key !== "ArrowUp" && key !== "ArrowDown") return index;
  const perRow = Math.max(1, Math.floor(columns));
  const rows: { start: number; length: number }[] = [];
  let start = 0;
  for (const size of sizes) {
    for (let at = 0; at < size; at += perRow) rows.push({ start: start + at, length: Math.min(perRow, size - at) });
    start += size;
  }
  const row = rows.findIndex((r) => index >= r.start && index < r.start + r.length);
  const target = rows[row + (key === "ArrowUp" ? -1 : 1)];
  if (!target) return index;
  return target.start + Math.min(index - rows[row]!.start, target.length - 1);
}

/** How far below the top of the scrolled area a group's heading may be and still be the current group. */
export const followSlack = 24;

/**
 * The group the grid is at: the last whose heading is at most 24 pixels below the area's top
 * (heading tops measured from it), or the last group once the area is scrolled to its end.
 */
export function followedGroup(headingTops: readonly number[], atEnd: boolean): number {
  if (headingTops.length === 0) return -1;
  if (atEnd) return headingTops.length - 1;
  let current = 0;
  headingTops.forEach((top, i) => {
    if (top <= followSlack) current = i;
  });
  return current;
}
