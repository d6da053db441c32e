// Work run in slices of a few milliseconds, each its own task, so that the page answers input and
// draws between them however long the whole takes: a track's layout on a slow machine.

// A slice ends at the first pause after this long.
export const sliceMs = 4;

type Next = (run: () => void) => () => void;

// The next task: a message to ourselves comes sooner than a timer, which browsers hold back to 4 ms
// once timers nest.
const nextTask: Next = (run) => {
  if (typeof MessageChannel === "undefined") {
    const timer = setTimeout(run, 0);
    return () => clearTimeout(timer);
  }
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    run();
  };
  channel.port2.postMessage(null);
  return () => channel.port1.close();
};

// Runs `steps` to its end over as many tasks as it takes, then hands `done` its value or what it
// threw. The first slice runs in a task of its own too. The function returned stops it.
export function runInSlices<T>(
  steps: Iterator<unknown, T>,
  done: (outcome: { ok: true; value: T } | { ok: false; error: unknown }) => void,
  { now = () => performance.now(), next = nextTask, ms = sliceMs }: { now?: () => number; next?: Next; ms?: number } = {},
): () => void {
  let stopped = false;
  let cancel = next(slice);
  function slice() {
    if (stopped) return;
    const until = now() + ms;
    try {
      for (;;) {
        const step = steps.next();
        if (step.done) return done({ ok: true, value: step.value });
        if (now() >= until) break;
      }
    } catch (error) {
      return done({ ok: false, error });
    }
    cancel = next(slice);
  }
  return () => {
    stopped = true;
    cancel();
  };
}
