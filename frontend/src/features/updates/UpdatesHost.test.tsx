import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { UpdatesHost } = await import("./UpdatesHost");
const query = await import("../../bridge/query");
const { resetQueryClient, followEventIntoQuery } = query;
const { restartAnswered } = await import("./restartAnswered");
const { reportDialog } = await import("../reports");

const owed = { version: "1.5.0", notes: ["- New: a tuner\n- Fixed: the loop"] };

beforeEach(() => {
  resetBackend();
  resetQueryClient();
  restartAnswered.set(null);
  reportDialog.set(null);
  backend.answers.set("sharing_state", { available: true, asked: true, errorReports: false, usageStatistics: false });
  backend.answers.set("crash_pending", null);
  backend.answers.set("update_state", { kind: "idle" });
  backend.answers.set("plugin:app|version", "1.5.0");
  backend.answers.set("whats_new", null);
});

function start() {
  void followEventIntoQuery("update-state", ["update", "state"]);
  return renderInApp(<UpdatesHost />);
}

describe("UpdatesHost", () => {
  it("opens owed notes only after the consent answer, and closing them marks them seen once", async () => {
    const user = userEvent.setup();
    backend.answers.set("sharing_state", { available: true, asked: false, errorReports: false, usageStatistics: false });
    backend.answers.set("whats_new", owed);
    start();
    await waitFor(() => expect(backend.callsOf("whats_new")).toHaveLength(1));
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() =>
      query.queryClient.setQueryData(["sharing"], { available: true, asked: true, errorReports: false, usageStatistics: false }),
    );
    const dialog = await screen.findByRole("dialog", { name: "What's New in Quavelin 1.5.0" });
    expect(dialog.textContent).toContain("a tuner");
    expect(dialog.textContent).toContain("the loop");
    await user.click(screen.getByRole("button", { name: "Let’s Rock" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(backend.callsOf("whats_new_seen")).toHaveLength(1);
  });

  it("hides the notes while a report dialog is open, without marking them seen", async () => {
    backend.answers.set("whats_new", owed);
    start();
    await screen.findByRole("dialog", { name: /What's New/ });
    act(() => reportDialog.set({ crash: false, opening: 1 }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: /What's New/ })).toBeNull());
    act(() => reportDialog.set(null));
    expect(await screen.findByRole("dialog", { name: /What's New/ })).toBeTruthy();
    expect(backend.callsOf("whats_new_seen")).toHaveLength(0);
  });

  it("lets an update-state event win over the check's answer", async () => {
    let answer: (value: unknown) => void = () => undefined;
    backend.answers.set("check_for_updates", () => new Promise((resolve) => (answer = resolve)));
    start();
    await waitFor(() => expect(backend.listeners.get("menu-check-for-updates")?.size).toBe(1));
    act(() => backend.emit("menu-check-for-updates"));
    expect(await screen.findByRole("alertdialog", { name: "Check for Updates" })).toBeTruthy();
    await waitFor(() => expect(backend.callsOf("check_for_updates")).toHaveLength(1));
    act(() => backend.emit("update-state", { kind: "failed" }));
    await act(async () => answer({ kind: "checking" }));
    expect(await screen.findByText("Could not check for updates. Check your internet connection and try again.")).toBeTruthy();
  });

  it("offers the restart once per installed version, and Restart asks for it", async () => {
    const user = userEvent.setup();
    start();
    await waitFor(() => expect(backend.listeners.get("update-state")?.size).toBeGreaterThan(0));
    act(() => backend.emit("update-state", { kind: "installed", version: "1.6.0" }));
    expect(await screen.findByRole("alertdialog", { name: "Quavelin 1.6.0 is ready" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Not Now" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    act(() => backend.emit("update-state", { kind: "installed", version: "1.6.0" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    act(() => backend.emit("update-state", { kind: "installed", version: "1.6.1" }));
    await screen.findByRole("alertdialog", { name: "Quavelin 1.6.1 is ready" });
    await user.click(screen.getByRole("button", { name: "Restart" }));
    expect(backend.callsOf("restart_to_update")).toHaveLength(1);
  });

  it("shows the running version's notes on the menu's request, or why they can't be read", async () => {
    backend.answers.set("whats_new_running", () => Promise.reject(new Error("they are not in the feed")));
    start();
    await waitFor(() => expect(backend.listeners.get("menu-whats-new")?.size).toBe(1));
    act(() => backend.emit("menu-whats-new"));
    expect(await screen.findByText("Quavelin could not read what's new. Check your connection and try again.")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "What's New in Quavelin 1.5.0" })).toBeTruthy();
  });
});
