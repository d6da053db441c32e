import { screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { Sidebar } = await import("./Sidebar");
const query = await import("../bridge/query");
const { featuresKey } = await import("../services/navigation");

beforeEach(() => {
  resetBackend();
  query.resetQueryClient();
  backend.answers.set("update_state", { kind: "installed", version: "1.6.0" });
});

function show(collapsed: boolean, features: string[] = ["marketplace", "account"], current = "store" as const) {
  query.queryClient.setQueryData(featuresKey, features);
  return renderInApp(
    <Sidebar current={current} collapsed={collapsed} onToggle={() => {}} onAccount={() => {}} onSettings={() => {}} />,
  );
}

function controls() {
  return [...document.querySelectorAll("aside a, aside button")]
    .filter((e) => !e.closest("[inert]"))
    .map((e) => e.getAttribute("href") ?? e.textContent);
}

describe("the sidebar", () => {
  it("keeps the same links and buttons when collapsed; only the texts fade", async () => {
    const { unmount } = show(false);
    await screen.findByText("Restart to Update");
    const expanded = controls();
    expect(screen.getByText("Report a Problem").closest(".faded")).toBeNull();
    unmount();
    show(true);
    await screen.findByRole("button", { name: "Restart to Update" });
    expect(controls()).toEqual(expanded);
    for (const label of ["Today", "Practice", "Report a Problem", "Browse Marketplace", "Not signed in"])
      expect(screen.getByText(label).closest(".sidebar-fade")?.classList.contains("faded")).toBe(true);
    expect(screen.getByRole("button", { name: "Expand sidebar" }).closest("[inert]")).toBeNull();
    expect(screen.getByRole("button", { name: "Collapse sidebar", hidden: true }).closest("[inert]")).not.toBeNull();
  });

  it("marks only the store button as current on the store screen", async () => {
    show(false);
    await screen.findByRole("link", { name: "Browse Marketplace" });
    const current = [...document.querySelectorAll('[aria-current="page"]')];
    expect(current.map((a) => a.getAttribute("href"))).toEqual(["#/store"]);
    expect(screen.getByRole("navigation", { name: "Destinations" })).toBeTruthy();
  });

  it("shows neither the store nor the account without their features", async () => {
    show(false, []);
    await screen.findByText("Restart to Update");
    expect(screen.queryByRole("link", { name: "Browse Marketplace" })).toBeNull();
    expect(screen.queryByText("Not signed in")).toBeNull();
  });
});
