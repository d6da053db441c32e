import { screenIcons } from "../../kit/brand";
import { caption, cardFrame, entryDelay, pressableCard } from "../../kit/cards";
import { classNames } from "../../kit/classNames";
import { destinationLabels, leaveTo, navigate, type Destination } from "../../app/routes";
import { notRecorded } from "../../services/usage";

const starts: { destination: Exclude<Destination, "licences" | "today" | "store">; line: string }[] = [
  { destination: "tuner", line: "Get every string in tune" },
  { destination: "metronome", line: "Lock in with a steady click" },
  { destination: "tabs", line: "Play along with your tabs" },
  { destination: "exercises", line: "Build speed and accuracy" },
  { destination: "routines", line: "Run your daily practice" },
  { destination: "chords", line: "Look up voicings and shapes" },
];

function greeting(hour: number): string {
  if (hour < 12) return "Good morning";
  if (hour < 18) return "Good afternoon";
  return "Good evening";
}

export function Today() {
  const now = new Date();
  const date = now.toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric" });
  return (
    <div data-screen="today" className="h-full overflow-y-auto">
      <div className="mx-auto flex max-w-[960px] flex-col gap-7 px-8 pt-7 pb-10">
        <header className="flex flex-col gap-0.5">
          <span className={caption}>{date}</span>
          <h1 className="m-0 font-heading text-display leading-tight font-bold tracking-display">{greeting(now.getHours())}</h1>
          <p className="m-0 text-callout text-text-3">Pick up where you left off, or start something new.</p>
        </header>
        <section aria-label="Start practising" className="flex flex-col gap-2.5">
          <h2 className={classNames("m-0", caption)}>Start practising</h2>
          <div className="grid grid-cols-2 gap-3 medium:grid-cols-3">
            {starts.map(({ destination, line }, index) => {
              const Icon = screenIcons[destination];
              return (
                <button
                  key={destination}
                  type="button"
                  {...notRecorded}
                  style={entryDelay(index)}
                  className={classNames("entry group flex flex-col items-start gap-3 p-4", cardFrame, pressableCard)}
                  onClick={() => leaveTo({ destination, rest: [] }, () => navigate(destination))}
                >
                  <span className="flex size-10 items-center justify-center rounded-lg bg-brand-soft text-brand">
                    <Icon className="size-5" />
                  </span>
                  <span className="flex flex-col gap-0.5">
                    <span className="text-heading font-semibold text-text">{destinationLabels[destination]}</span>
                    <span className="text-callout text-text-3">{line}</span>
                  </span>
                </button>
              );
            })}
          </div>
        </section>
      </div>
    </div>
  );
}
