import { fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { queryClient } from "../../bridge/query";
import { backend, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const crash = { panic: { message: "m", location: "l", thread: "main" }, macos: null };

const { CrashPrompt, crashSetAside } = await import("./CrashPrompt");
const { reportDialog } = await import("./overlays");

beforeEach(() => {
  resetBackend();
  queryClient.clear();
  crashSetAside.set(false);
  reportDialog.set(null);
});

async function renderPrompt(asked: boolean) {
  backend.answers.set("crash_pending", crash);
  backend.answers.set("sharing_state", { available: true, asked, errorReports: false, usageStatistics: false });
  renderInApp(<CrashPrompt />);
}

describe("the crash prompt", () => {
  it("waits for the consent question, then offers the report", async () => {
    await renderPrompt(false);
    await waitFor(() => expect(backend.callsOf("crash_pending")).toHaveLength(1));
    expect(screen.queryByText("Quavelin quit unexpectedly")).toBeNull();
  });

  it("Not Now dismisses the crash once", async () => {
    await renderPrompt(true);
    fireEvent.click(await screen.findByRole("button", { name: "Not Now" }));
    await waitFor(() => expect(backend.callsOf("crash_dismiss")).toHaveLength(1));
    expect(queryClient.getQueryData(["crash"])).toBeNull();
  });

  it("Send Report… opens the report dialog for the crash", async () => {
    await renderPrompt(true);
    fireEvent.click(await screen.findByRole("button", { name: "Send Report…" }));
    await waitFor(() => expect(reportDialog.get()?.crash).toBe(true));
    expect(backend.callsOf("crash_dismiss")).toHaveLength(0);
  });
});
