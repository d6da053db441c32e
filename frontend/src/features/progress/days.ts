// Local calendar days as the keys of the practice history: a day is its local midnight, and the
// day after is the next calendar day, so daylight-saving changes never shift a day.

export function dayOf(at: number): number {
  const date = new Date(at);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

export function addDays(day: number, count: number): number {
  const date = new Date(day);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + count).getTime();
}

export interface Month {
  year: number;
  month: number;
}

export function monthOf(day: number): Month {
  const date = new Date(day);
  return { year: date.getFullYear(), month: date.getMonth() };
}

export function addMonths({ year, month }: Month, count: number): Month {
  const date = new Date(year, month + count, 1);
  return { year: date.getFullYear(), month: date.getMonth() };
}

export function monthStart({ year, month }: Month): number {
  return new Date(year, month, 1).getTime();
}

export function monthEnd(month: Month): number {
  return addDays(monthStart(addMonths(month, 1)), -1);
}

export function sameMonth(a: Month, b: Month): boolean {
  return a.year === b.year && a.month === b.month;
}

// Monday of the day's week.
export function weekStartOf(day: number): number {
  const weekday = new Date(day).getDay();
  return addDays(day, -((weekday + 6) % 7));
}

// Consecutive calendar days from each log's day without a Date per log: logs mostly come in time
// order, so the last day's bounds usually hold the next log too.
export function dayKeyer(): (at: number) => number {
  let start = Infinity;
  let end = -Infinity;
  return (at) => {
    if (at < start || at >= end) {
      start = dayOf(at);
      end = addDays(start, 1);
    }
    return start;
  };
}
