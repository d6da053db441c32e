import { act, render, screen } from "@testing-library/react";
import { Suspense } from "react";
import { describe, expect, it } from "vitest";
import { lazyPart, prefetchParts } from "./lazyParts";

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const Shown = ({ name }: { name: string }) => <p>{name} shown</p>;
const inSuspense = (element: React.ReactNode) => <Suspense fallback={<p>waiting</p>}>{element}</Suspense>;

describe("a lazily loaded part", () => {
  it("stands in while its chunk arrives, loads it once, and once loaded renders with no fallback", async () => {
    const chunk = deferred<typeof Shown>();
    let loads = 0;
    const part = lazyPart(() => {
      loads++;
      return chunk.promise;
    });
    const first = render(inSuspense(<part.Part name="tabs" />));
    expect(screen.getByText("waiting")).toBeTruthy();
    await act(async () => chunk.resolve(Shown));
    expect(screen.getByText("tabs shown")).toBeTruthy();
    first.unmount();

    // a second showing (a screen switched back to) renders in the same pass
    render(inSuspense(<part.Part name="again" />));
    expect(screen.queryByText("waiting")).toBeNull();
    expect(screen.getByText("again shown")).toBeTruthy();
    await part.load();
    expect(loads).toBe(1);
  });

  it("shows at once when loaded ahead, and a failed load is tried again by the next", async () => {
    let fail = true;
    const part = lazyPart(async () => {
      if (fail) throw new Error("chunk missing");
      return Shown;
    });
    const other = lazyPart(async () => Shown);
    await prefetchParts([part, other]);
    fail = false;
    await prefetchParts([part]);
    render(inSuspense(<part.Part name="store" />));
    expect(screen.queryByText("waiting")).toBeNull();
    expect(screen.getByText("store shown")).toBeTruthy();
  });
});
