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
const { resetQueryClient } = await import("../../bridge/query");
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
