import { createHash } from "node:crypto";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { gp7File, scoreFromTex } from "../../score/fixtures";
import { backend, Rejection, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";
import type { Catalogue, MarketCard } from "./api";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { StoreScreen, unreachable } = await import("./StoreScreen");
const query = await import("../../bridge/query");
const { resetQueryClient } = query;
const { go, nav, storeNavigation, initialNavigation } = await import("./navigation");

function card(id: string, title: string, more: Partial<MarketCard> = {}): MarketCard {
  return {
    id,
    version: 3,
    kind: "exercises",
    title,
    subtitle: "",
    colour: "#2f5d8a",
    style: ["Blues"],
    technique: [],
    level: "",
    tuning: "Standard",
    price: { free: true },
    minApp: "0.1.0",
    added: "",
    summary: { exercises: ["One", "Two", "Three"], text: "" },
    needsNewer: false,
    ...more,
  };
}

const catalogue: Catalogue = {
  kinds: [{ id: "exercises", title: "Exercise Packs", status: "available", blurb: "" }],
  start: [{ type: "row", title: "Picks", packs: ["blues", "rock"] }],
  packs: [card("blues", "Blues Basics"), card("rock", "Rock Riffs", { colour: "red;background:url(x)" })],
};

// a repeat played twice, then a bar: one pass over the whole tab plays 5 bars
const file = gp7File(scoreFromTex("\\tempo 90 . \\ro 0.6.4 0.6.4 0.6.4 0.6.4 | \\rc 2 0.6.4 0.6.4 0.6.4 0.6.4 | 0.6.1 |"));

beforeEach(() => {
  resetBackend();
  resetQueryClient();
  storeNavigation.set(initialNavigation);
  unreachable.set(false);
  backend.answers.set("marketplace_packs_in_library", [{ id: "blues", items: ["a.gp"] }]);
  backend.answers.set("marketplace_image", new Rejection("unreadable"));
});

describe("the store screen", () => {
  it("adds only the missing items, each with its default practice settings", async () => {
    backend.answers.set("marketplace_catalogue", catalogue);
    backend.answers.set("marketplace_pack_lines", [
      { name: "One", target: 90, item: "a.gp", track: 0 },
      { name: "Two", target: 120, item: "b.gp", track: 0, bars: { first: 1, last: 2 } },
      { name: "Three", target: 70, item: "c.gp", track: 0 },
    ]);
    backend.answers.set("marketplace_exercise_file", () => file);
    backend.answers.set("marketplace_add", null);
    renderInApp(<StoreScreen />);
    const tile = await screen.findByRole("article", { name: "Blues Basics" });
    expect(within(tile).getByText("1 of 3 in Library")).toBeTruthy();
    await userEvent.click(within(tile).getByRole("button", { name: "Add Blues Basics" }));
    await waitFor(() => expect(backend.callsOf("marketplace_add")).toHaveLength(1));
    expect(backend.callsOf("marketplace_exercise_file").map((a) => a.item)).toEqual(["b.gp", "c.gp"]);
    const { practices, checked } = backend.callsOf("marketplace_add")[0] as {
      practices: Record<string, { ramp: { every: number; start: number } }>;
      checked: Record<string, { size: number; sha256: string }>;
    };
    expect(Object.keys(practices)).toEqual(["b.gp", "c.gp"]);
    // the bytes read here, so the back end installs no others
    const sha256 = createHash("sha256").update(file).digest("hex");
    expect(checked).toEqual({ "b.gp": { size: file.length, sha256 }, "c.gp": { size: file.length, sha256 } });
    expect(practices["b.gp"]!.ramp).toMatchObject({ start: 80, every: 4 });
    expect(practices["c.gp"]!.ramp).toMatchObject({ start: 70, every: 5 });
    await waitFor(() =>
      expect(
        backend.callsOf("usage_event").some((e) => e.name === "added" && (e.props as { result: string }).result === "added"),
      ).toBe(true),
    );
    // A colour that is not #rrggbb never reaches a style.
    const rock = screen.getByRole("article", { name: "Rock Riffs" });
    expect(rock.querySelector("[data-cover]")?.getAttribute("style")).toBeNull();
  });

  it("shows each refusal in place of the catalogue", async () => {
    backend.answers.set("marketplace_catalogue", new Rejection("unreadable"));
    const { unmount } = renderInApp(<StoreScreen />);
    expect(await screen.findByText("The marketplace can’t be shown right now.")).toBeTruthy();
    backend.answers.set("marketplace_catalogue", catalogue);
    await userEvent.click(screen.getByRole("button", { name: "Try Again" }));
    expect(await screen.findByRole("article", { name: "Blues Basics" })).toBeTruthy();
    unmount();

    resetQueryClient();
    backend.answers.set("marketplace_catalogue", new Rejection("needs_newer_app"));
    renderInApp(<StoreScreen />);
    expect(await screen.findByText("The marketplace needs a newer version of Quavelin.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Try Again" })).toBeNull();
  });

  it("keeps each depth's scroll: going back restores it, another view starts at the top, no change moves nothing", async () => {
    backend.answers.set("marketplace_catalogue", catalogue);
    backend.answers.set("marketplace_page", { pack: { blocks: [], exercises: [] } });
    renderInApp(<StoreScreen />);
    const area = (await screen.findByRole("article", { name: "Blues Basics" })).closest<HTMLElement>(".overflow-y-auto")!;
    const scrollTo = (top: number) => {
      area.scrollTop = top;
      fireEvent.scroll(area);
    };
    act(() => go(nav.all));
    scrollTo(420);
    act(() => go((n) => nav.pack(n, "rock")));
    await screen.findByRole("complementary", { name: "Price and facts" });
    expect(area.scrollTop).toBe(0);
    scrollTo(90);
    // the same trail again, as a catalogue answer mends it
    act(() => storeNavigation.set({ ...storeNavigation.get(), trail: [...storeNavigation.get().trail] }));
    expect(area.scrollTop).toBe(90);
    act(() => go(nav.back));
    expect(area.scrollTop).toBe(420);
    act(() => go(nav.start));
    expect(area.scrollTop).toBe(0);
  });

  it("turns the featured carousel by itself when a dot has filled, wrapping, and a dot restarts the fill", async () => {
    backend.answers.set("marketplace_catalogue", { ...catalogue, start: [{ type: "hero", packs: ["blues", "rock"] }] });
    renderInApp(<StoreScreen />);
    const featured = await screen.findByRole("region", { name: "Featured" });
    const shown = () => within(featured).getByRole("heading").textContent;
    const fill = () => within(featured).getByRole("button", { current: true }).querySelector("span")!;
    expect(shown()).toBe("Blues Basics");
    // the fill widens from the frame after it appears
    const first = fill();
    await waitFor(() => expect(first.style.width).toBe("100%"));
    fireEvent.transitionEnd(first);
    expect(shown()).toBe("Rock Riffs");
    expect(within(featured).getByRole("button", { name: "Show Rock Riffs" }).getAttribute("aria-current")).toBe("true");
    fireEvent.transitionEnd(fill());
    expect(shown()).toBe("Blues Basics");
    // a dot shows its pack and fills afresh; the fill it replaced turns nothing
    const replaced = fill();
    await userEvent.click(within(featured).getByRole("button", { name: "Show Rock Riffs" }));
    expect(shown()).toBe("Rock Riffs");
    expect(fill()).not.toBe(replaced);
    fireEvent.transitionEnd(replaced);
    expect(shown()).toBe("Rock Riffs");
  });

  it("holds the adding row until the add answers, and shows how a long download comes in", async () => {
    const MiB = 1048576;
    const lines = [
      { name: "One", target: 90, item: "a.gp", track: 0 },
      { name: "Two", target: 120, item: "b.gp", track: 0 },
      { name: "Three", target: 70, item: "c.gp", track: 0 },
    ];
    backend.answers.set("marketplace_catalogue", catalogue);
    backend.answers.set("marketplace_page", { pack: { blocks: [{ type: "inside" }], exercises: lines } });
    backend.answers.set("marketplace_pack_lines", lines);
    backend.answers.set("marketplace_exercise_file", () => file);
    let answer: (value: null) => void = () => undefined;
    backend.answers.set("marketplace_add", () => new Promise((resolve) => (answer = resolve)));
    renderInApp(<StoreScreen />);
    act(() => go((n) => nav.pack(n, "blues")));
    const facts = await screen.findByRole("complementary", { name: "Price and facts" });
    await userEvent.click(await within(facts).findByRole("button", { name: "Add 2 Missing" }));
    await waitFor(() => expect(backend.callsOf("marketplace_add")).toHaveLength(1));

    act(() => backend.emit("marketplace-progress", { pack: "blues", step: "add", received: 12 * MiB, total: 30 * MiB }));
    const meter = within(facts).getByRole("progressbar", { name: "Adding Blues Basics" });
    expect(meter.getAttribute("aria-valuetext")).toBe("Adding 12.0 of 30.0 MB");
    // the files' first reading was the bar's first half
    expect(meter.getAttribute("aria-valuenow")).toBe("70");
    expect(within(facts).getByText("Adding 12.0 of 30.0 MB")).toBeTruthy();

    // The install is done and the counts follow before the add has answered.
    backend.answers.set("marketplace_packs_in_library", [{ id: "blues", items: ["a.gp", "b.gp", "c.gp"] }]);
    await act(() => query.queryClient.invalidateQueries({ queryKey: ["library", "marketplace-packs"] }));
    expect(within(facts).getByRole("button", { name: /Add 2 Missing/ })).toBeTruthy();
    expect(screen.queryByText(/Add 0 Missing/)).toBeNull();
    act(() => answer(null));
    await within(facts).findByText("In Library");
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("leaves the store usable, with the drawn cover, when a cover cannot be reached", async () => {
    const covered = card("blues", "Blues Basics", { cover: "blues.png" });
    backend.answers.set("marketplace_catalogue", { ...catalogue, packs: [covered, catalogue.packs[1]!] });
    backend.answers.set("marketplace_image", new Rejection("unreachable"));
    renderInApp(<StoreScreen />);
    const tile = await screen.findByRole("article", { name: "Blues Basics" });
    await waitFor(() =>
      expect(query.queryClient.getQueryState(["marketplace", "image", "blues.png"])?.fetchFailureCount).toBeGreaterThan(0),
    );
    expect(unreachable.get()).toBe(false);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(tile.querySelector("[data-cover]")?.getAttribute("data-cover")).toBe("drawn");
  });

  it("makes only the tiles in view of thousands of results", async () => {
    const packs = Array.from({ length: 3000 }, (_, i) => card(`p${i}`, `Pack ${i}`));
    backend.answers.set("marketplace_catalogue", { ...catalogue, packs });
    renderInApp(<StoreScreen />);
    act(() => go(nav.all));
    const heading = await screen.findByRole("heading", { name: "All Items" });
    expect(heading.nextElementSibling?.textContent).toBe("3000");
    const made = screen.getAllByRole("article").length;
    expect(made).toBeGreaterThan(0);
    expect(made).toBeLessThan(100);
  });

  it("covers the screen while the marketplace cannot be reached", async () => {
    backend.answers.set("marketplace_catalogue", new Rejection("unreachable"));
    renderInApp(<StoreScreen />);
    const card = await screen.findByRole("alertdialog", { name: "No internet connection" });
    expect(within(card).getByText("Check your connection and try again.")).toBeTruthy();
    expect(screen.queryByText("The marketplace can’t be shown right now.")).toBeNull();
    backend.answers.set("marketplace_catalogue", catalogue);
    await userEvent.click(within(card).getByRole("button", { name: "Try Again" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(await screen.findByRole("article", { name: "Blues Basics" })).toBeTruthy();
  });
});
