// The engine's position reports for pieces, on the page clock.
import { type Anchor, anchorsFor, clockOffset, onEngineAnchors } from "./engineClient";

export function subscribePieceAnchors(onAnchors: (anchors: Anchor[]) => void, onError: (error: unknown) => void): () => void {
  let offset = 0;
  let stopped = false;
  let unlisten: (() => void) | null = null;
  void clockOffset().then((value) => {
    offset = value;
  });
  onEngineAnchors((anchors) => {
    const mine = anchorsFor(anchors, "piece", offset);
    if (mine.length > 0) onAnchors(mine);
  }).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    (error: unknown) => {
      if (!stopped) onError(error);
    },
  );
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}
