// Ours beside a direct form, measured in the same run: the Progress model over a large history,
// ranked search per keystroke, and a long list column rendered and scrolled.
import { act, render } from "@testing-library/react";
import { bench, describe } from "vitest";
import type { PracticeLog, ProgressEntryWithExercise } from "../src/bridge/records";
import { buildProgress } from "../src/features/progress/buildProgress";
import { searchItems } from "../src/kit/search";
import { LibraryList } from "../src/features/library/LibraryList";
import { tabRows, tabsListConfig } from "../src/features/library/columns";
import { exercise, tab } from "../src/test/records";

const now = new Date(2026, 11, 14, 18).getTime();
const kinds = ["tab", "exercise", "metronome", "chords", "scale"] as const;
const exercises = Array.from({ length: 200 }, (_, index) => exercise(`e${index}`, null, null, 100 + (index % 50)));
const tabs = Array.from({ length: 200 }, (_, index) => tab(`t${index}`));
const logs: PracticeLog[] = Array.from({ length: 200_000 }, (_, index) => {
  const kind = kinds[index % kinds.length]!;
  return {
    id: String(index).padStart(8, "0"),
    kind,
    exerciseId: kind === "exercise" ? `e${index % 200}` : null,
    tabId: kind === "tab" ? `t${index % 200}` : null,
    name: `Item ${index % 400}`,
    startedAt: now - (200_000 - index) * 160_000,
    seconds: 30 + (index % 600),
  };
});
const entries: ProgressEntryWithExercise[] = Array.from({ length: 100_000 }, (_, index) => ({
  exerciseId: `e${index % 200}`,
  id: String(index).padStart(8, "0"),
  recordedAt: now - (100_000 - index) * 320_000,
  bpm: 60 + (index % 120),
  rating: index % 3 === 0 ? "good" : "medium",
  seconds: 60,
}));

describe("buildProgress over 200,000 logs and 100,000 entries", () => {
  bench("buildProgress (year view)", () => {
    buildProgress({ logs, entries, exercises, tabs, now, period: "year", held: null });
  });
  // The direct form: one Date per log into a day map, the least any day-by-day view must do.
  bench("direct: per-day sums with a Date per log", () => {
    const days = new Map<number, number>();
    for (const log of logs) {
      const date = new Date(log.startedAt);
      const day = new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
      days.set(day, (days.get(day) ?? 0) + log.seconds);
    }
    const best = new Map<string, number>();
    for (const entry of entries)
      if (entry.rating === "good") best.set(entry.exerciseId, Math.max(best.get(entry.exerciseId) ?? 0, entry.bpm));
  });
});

const words = [
  "blues",
  "riff",
  "scale",
  "run",
  "alternate",
  "picking",
  "sweep",
  "legato",
  "tapping",
  "chord",
  "change",
  "groove",
];
const names = Array.from(
  { length: 5000 },
  (_, index) => `${words[index % 12]} ${words[(index * 7) % 12]} ${words[(index * 5) % 12]} ${index}`,
);
const keystrokes = ["a", "al", "alt", "alte", "alter", "alt p", "alt pi"];

describe("searchRank over 5,000 items per keystroke", () => {
  bench("searchItems, every keystroke of a query", () => {
    for (const query of keystrokes) searchItems(names, query, (name) => name);
  });
  bench("direct: substring filter, every keystroke", () => {
    for (const query of keystrokes) names.filter((name) => name.toLowerCase().includes(query));
  });
});

const rows = tabRows(
  Array.from({ length: 10_000 }, (_, index) => ({ ...tab(`t${index}`), title: names[index % 5000]!, createdAt: index })),
);

describe("a list of 10,000 tabs rendered and scrolled", () => {
  bench("LibraryList (windowed), render and 20 scroll steps", () => {
    const view = render(<LibraryList config={tabsListConfig} items={rows} failure={null} onOpen={() => undefined} now={now} />);
    const list = view.container.querySelector('[role="list"]')!;
    for (let step = 1; step <= 20; step += 1) {
      act(() => {
        list.scrollTop = step * 2000;
        list.dispatchEvent(new Event("scroll"));
      });
    }
    view.unmount();
  });
  bench("direct: every row rendered as plain elements", () => {
    const view = render(
      <ul>
        {rows.map((row) => (
          <li key={row.id}>
            <span>{row.name}</span>
            <span>{row.artist}</span>
            <button type="button">★</button>
          </li>
        ))}
      </ul>,
    );
    view.unmount();
  });
});
