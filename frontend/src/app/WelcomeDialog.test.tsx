import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, Rejection, resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { WelcomeDialog } = await import("./WelcomeDialog");
const { resetQueryClient } = await import("../bridge/query");
const { reportInterfaceError } = await import("../services/errorReport");

const firstStart = { available: true, asked: false, errorReports: false, usageStatistics: false };

beforeEach(() => {
  resetBackend();
  resetQueryClient();
  backend.answers.set("sharing_state", firstStart);
  backend.answers.set("sharing_answer", (args: Record<string, unknown>) => ({ ...firstStart, asked: true, ...args }));
});

const answers = () => backend.callsOf("sharing_answer");

async function shown() {
  return screen.findByRole("dialog", { name: "Welcome to Quavelin" });
}

describe("the welcome dialog", () => {
  it("“Let’s Rock” without choosing sends both kinds, and the dialog closes at once", async () => {
    const user = userEvent.setup();
    renderInApp(<WelcomeDialog />);
    await shown();
    await user.click(screen.getByRole("button", { name: "Let’s Rock" }));
    expect(answers()).toEqual([{ errorReports: true, usageStatistics: true }]);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it.each([
    ["only usage statistics switched on", ["Send usage statistics"], { errorReports: false, usageStatistics: true }],
    ["both switches untouched", [], { errorReports: false, usageStatistics: false }],
  ])("after Choose… with %s, “Let’s Rock” sends the switches", async (_, switched, sent) => {
    const user = userEvent.setup();
    renderInApp(<WelcomeDialog />);
    await shown();
    await user.click(screen.getByRole("button", { name: "Choose…" }));
    expect(screen.queryByRole("button", { name: "Choose…" })).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("switch", { name: "Send error reports" })));
    for (const name of switched) await user.click(screen.getByRole("switch", { name }));
    await user.click(screen.getByRole("button", { name: "Let’s Rock" }));
    expect(answers()).toEqual([sent]);
  });

  it.each([
    ["Decline", async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: "Decline" }))],
    ["Escape", async (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
  ])("%s sends declined", async (_, act) => {
    const user = userEvent.setup();
    renderInApp(<WelcomeDialog />);
    await shown();
    await act(user);
    await waitFor(() => expect(answers()).toEqual([{ errorReports: false, usageStatistics: false }]));
  });

  it("a press outside the popup sends declined", async () => {
    renderInApp(<WelcomeDialog />);
    await shown();
    const backdrop = document.querySelector('[data-slot="dialog-overlay"]')!;
    act(() => {
      fireEvent.pointerDown(backdrop);
      fireEvent.mouseDown(backdrop);
      fireEvent.pointerUp(backdrop);
      fireEvent.click(backdrop);
    });
    await waitFor(() => expect(answers()).toEqual([{ errorReports: false, usageStatistics: false }]));
  });

  it("reappears as the user left it when the answer can't be kept", async () => {
    const user = userEvent.setup();
    backend.answers.set("sharing_answer", new Rejection("the answer about what may be sent could not be kept"));
    renderInApp(<WelcomeDialog />);
    await shown();
    await user.click(screen.getByRole("button", { name: "Choose…" }));
    await user.click(screen.getByRole("switch", { name: "Send usage statistics" }));
    await user.click(screen.getByRole("button", { name: "Let’s Rock" }));
    await waitFor(() =>
      expect(backend.callsOf("plugin:log|log")).toContainEqual({
        level: 5,
        message: "the answer about what may be sent could not be kept",
        location: "data sharing",
      }),
    );
    await shown();
    expect(screen.getByRole("switch", { name: "Send usage statistics" }).getAttribute("aria-checked")).toBe("true");
  });

  it.each([
    ["answered before", { ...firstStart, asked: true }],
    ["is unavailable", null],
    ["can't be read", new Rejection("Command sharing_state not found")],
  ])("stays closed when the consent %s", async (_, state) => {
    backend.answers.set("sharing_state", state);
    renderInApp(<WelcomeDialog />);
    await waitFor(() => expect(backend.callsOf("sharing_state")).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("lets an error seen before the answer be reported once after it", async () => {
    const user = userEvent.setup();
    const error = new Error("early");
    reportInterfaceError("error", error);
    renderInApp(<WelcomeDialog />);
    await shown();
    await user.click(screen.getByRole("button", { name: "Let’s Rock" }));
    reportInterfaceError("error", error);
    reportInterfaceError("error", error);
    expect(backend.callsOf("error_report")).toHaveLength(2);
  });

  it("marks its own controls as not recorded and the privacy link for the click capture", async () => {
    renderInApp(<WelcomeDialog />);
    await shown();
    for (const name of ["Choose…", "Decline", "Let’s Rock"]) {
      expect(screen.getByRole("button", { name }).getAttribute("data-usage-none")).toBe("");
    }
    expect(screen.getByRole("button", { name: "Privacy Policy" }).getAttribute("data-usage")).toBe("privacy.notice");
  });
});
