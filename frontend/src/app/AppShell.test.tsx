import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { AppShell } = await import("./AppShell");
// The shell loads the other screens' features when they are first needed; these tests wait for the
// shell's own work, so the features they reach are loaded up front.
await Promise.all([
  import("../features/tabs"),
  import("../features/exercises"),
  import("../features/settings"),
  import("../features/metronome"),
]);
const query = await import("../bridge/query");
const { resetQueryClient } = query;
const { openedFiles } = await import("../services/openedFiles");
const { setSidebarCollapsed } = await import("../services/settings");
const { platformKey } = await import("../services/platform");
const { featuresKey } = await import("../services/navigation");

beforeEach(() => {
  resetBackend();
  resetQueryClient();
  openedFiles.set([]);
  setSidebarCollapsed(false);
  window.history.replaceState(null, "", "#/today");
  backend.answers.set("sharing_state", { available: true, asked: true, errorReports: false, usageStatistics: false });
  backend.answers.set("packs_index", []);
});

function start(platform: "windows" | "macos" = "windows", features: string[] = []) {
  query.queryClient.setQueryData(platformKey, platform);
  query.queryClient.setQueryData(featuresKey, features);
  return renderInApp(<AppShell />);
}

describe("the app shell", () => {
  it("takes the opened files once when it subscribes, and again on each files-opened", async () => {
    const waiting = [["/music/a.gp5"], [], ["/music/b.gp"]];
    backend.answers.set("library_take_opened_files", () => waiting.shift() ?? []);
    start();
    expect(await screen.findByRole("dialog", { name: "a.gp5" })).toBeTruthy();
    act(() => backend.emit("files-opened"));
    await waitFor(() => expect(backend.callsOf("library_take_opened_files")).toHaveLength(2));
    act(() => backend.emit("files-opened"));
    expect(await screen.findByRole("dialog", { name: "2 Guitar Pro files" })).toBeTruthy();
  });

  it("moves the focus into a screen chosen in the sidebar, from the keyboard or the mouse, and leaves other ways alone", async () => {
    const user = userEvent.setup();
    start();
    const metronome = await screen.findByRole("link", { name: "Metronome" });
    metronome.focus();
    await user.keyboard("{Enter}");
    const heading = await screen.findByRole("heading", { level: 1, name: "Metronome" });
    await waitFor(() => expect(document.activeElement).toBe(heading));
    expect(heading.getAttribute("tabindex")).toBe("-1");
    // the next Tab reaches the screen's first control, not the next sidebar link
    await user.tab();
    expect(document.activeElement?.closest("main")).not.toBeNull();

    await user.click(screen.getByRole("link", { name: "Today" }));
    // the chosen screen replaces the shown one once it is drawn
    const today = await waitFor(() => {
      const shown = screen.getByRole("heading", { level: 1 });
      expect(shown.textContent).not.toBe("Metronome");
      return shown;
    });
    await waitFor(() => expect(document.activeElement).toBe(today));

    const link = screen.getByRole("link", { name: "Metronome" });
    link.focus();
    act(() => window.history.replaceState(null, "", "#/metronome"));
    act(() => window.dispatchEvent(new HashChangeEvent("hashchange")));
    await screen.findByRole("heading", { level: 1, name: "Metronome" });
    expect(document.activeElement).toBe(link);
  });

  it("keeps the menu's sidebar item in step with every change of the sidebar", async () => {
    const user = userEvent.setup();
    start();
    await waitFor(() => expect(backend.callsOf("set_sidebar_menu")).toEqual([{ collapsed: false }]));
    await user.click(screen.getByRole("button", { name: "Collapse sidebar" }));
    // the narrow sidebar's links keep their names
    expect(screen.getByRole("link", { name: "Metronome" })).toBeTruthy();
    act(() => backend.emit("toggle-sidebar"));
    await waitFor(() =>
      expect(backend.callsOf("set_sidebar_menu")).toEqual([{ collapsed: false }, { collapsed: true }, { collapsed: false }]),
    );
  });

  it("opens the settings on the menu's open-settings event, and the pickers of the imports", async () => {
    start();
    await waitFor(() => expect(backend.listeners.get("open-settings")?.size).toBe(1));
    act(() => backend.emit("open-settings"));
    expect(await screen.findByRole("dialog", { name: "Settings" })).toBeTruthy();
    act(() => backend.emit("menu-import-exercise-folder"));
    act(() => backend.emit("menu-import-tab-folder"));
    act(() => backend.emit("menu-import-tabs"));
    // the exercise import waits its turn in the import queue, so its picker may open last
    await waitFor(() => expect(backend.callsOf("plugin:dialog|open")).toHaveLength(3));
    expect(backend.callsOf("plugin:dialog|open")).toContainEqual({
      options: { title: "Import Exercise Folder", directory: true, multiple: false },
    });
    await waitFor(() =>
      expect(backend.callsOf("plugin:dialog|open").filter((call) => !JSON.stringify(call).includes("Exercise"))).toEqual([
        { options: { title: "Import Tab Folder", directory: true, multiple: false } },
        {
          options: {
            title: "Import Tabs",
            directory: false,
            multiple: true,
            filters: [{ name: "Guitar Pro", extensions: ["gp3", "gp4", "gp5", "gpx", "gp"] }],
          },
        },
      ]),
    );
  });

  it("reports each screen shown and sends the stored volume once", async () => {
    localStorage.setItem("quavelin.volume", "0.5");
    start();
    await waitFor(() => expect(backend.callsOf("usage_screen")).toEqual([{ screen: "today" }]));
    act(() => {
      window.location.hash = "#/metronome";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    await screen.findByRole("heading", { name: "Metronome" });
    await waitFor(() => expect(backend.callsOf("usage_screen")).toEqual([{ screen: "today" }, { screen: "metronome" }]));
    expect(backend.callsOf("engine_set_volume")).toHaveLength(1);
    localStorage.removeItem("quavelin.volume");
  });

  it.each([
    ["windows", false, 0],
    ["macos", false, 1],
    ["macos", true, 0],
  ] as const)("on %s with full screen %s draws %i title bars", async (platform, full, bars) => {
    const { fullScreenState } = await import("../services/window");
    fullScreenState.set(full);
    start(platform);
    await screen.findByRole("complementary", { name: "Sidebar" });
    expect(document.querySelectorAll("[data-drag-region]")).toHaveLength(bars);
    fullScreenState.set(false);
  });

  it("shows the store and the account only with their features", async () => {
    start("windows", []);
    await screen.findByRole("complementary", { name: "Sidebar" });
    expect(screen.queryByRole("link", { name: /Browse Marketplace/ })).toBeNull();
    expect(screen.queryByRole("button", { name: /Not signed in/ })).toBeNull();
  });

  it("names the computer in the account dialog per platform", async () => {
    const user = userEvent.setup();
    start("windows", ["account", "marketplace"]);
    expect(await screen.findByRole("link", { name: /Browse Marketplace/ })).toBeTruthy();
    const footer = screen.getByRole("button", { name: /Not signed in/ });
    expect(footer.textContent).toContain("Progress stays on this PC");
    await user.click(footer);
    expect(await screen.findByText("Accounts come later. Your progress stays on this PC.")).toBeTruthy();
  });
});
