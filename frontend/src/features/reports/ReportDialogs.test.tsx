import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, Rejection, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { FeatureRequestDialog, ProblemReportDialog, ReportNotices } = await import("./ReportDialogs");
const { closeReportDialog, featureDialog, openFeatureRequestDialog, openReportDialog, reportDialog } = await import("./overlays");

function renderDialogs() {
  return renderInApp(
    <>
      <ProblemReportDialog />
      <FeatureRequestDialog />
      <ReportNotices />
    </>,
  );
}

beforeEach(() => {
  resetBackend();
  reportDialog.set(null);
  featureDialog.set(null);
});

describe("the report dialog", () => {
  it("opens one dialog at a time, sends, and confirms with a notice", async () => {
    renderDialogs();
    act(() => void openFeatureRequestDialog());
    expect(openReportDialog(false)).toBe(false);
    act(() => featureDialog.set(null));
    act(() => void openReportDialog(false));
    const send = await screen.findByRole("button", { name: "Send" });
    expect(send).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("What happened?"), { target: { value: "  " } });
    expect(send).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("What happened?"), { target: { value: "It broke." } });
    backend.answers.set("report_send", null);
    fireEvent.click(send);
    await screen.findByText("Report sent - thank you");
    expect(reportDialog.get()).toBeNull();
    const request = backend.callsOf("report_send")[0]!.request as Record<string, unknown>;
    expect(request).toMatchObject({ description: "It broke.", email: "", open: null, file: null, crash: false });
  });

  it("shows the failure, offers to try again, and cannot be closed while sending", async () => {
    renderDialogs();
    act(() => void openReportDialog(false));
    fireEvent.change(await screen.findByLabelText("What happened?"), { target: { value: "x" } });
    let finish: (value: unknown) => void = () => undefined;
    backend.answers.set("report_send", () => new Promise((resolve) => (finish = resolve)));
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await screen.findByRole("button", { name: "Sending…" });
    expect(closeReportDialog()).toBe(false);
    act(() => finish(new Rejection({ kind: "tooMany" })));
    await screen.findByText("Too many reports today. Please try again tomorrow.");
    expect(screen.getByRole("button", { name: "Try Again" })).toBeTruthy();
    expect(closeReportDialog()).toBe(true);
  });

  it("in the crash variant sends without a description and dismisses the crash when closed unsent", async () => {
    renderDialogs();
    act(() => void openReportDialog(true));
    await screen.findByText("The crash report goes along.");
    expect(screen.getByRole("button", { name: "Send" })).toHaveProperty("disabled", false);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(backend.callsOf("crash_dismiss")).toHaveLength(1));
  });

  it("previews what is sent, anew each time it unfolds", async () => {
    renderDialogs();
    act(() => void openReportDialog(false));
    backend.answers.set("report_preview", (args: Record<string, unknown>) => {
      const request = args.request as { description: string };
      return `{\n  "description": "${request.description}"\n}`;
    });
    fireEvent.change(await screen.findByLabelText("What happened?"), { target: { value: "first" } });
    const show = screen.getByRole("button", { name: "What is sent" });
    fireEvent.click(show);
    await screen.findByText(/"description": "first"/);
    fireEvent.click(show);
    fireEvent.change(screen.getByLabelText("What happened?"), { target: { value: "second" } });
    fireEvent.click(show);
    await screen.findByText(/"description": "second"/);
  });
});

describe("the feature-request dialog", () => {
  it("sends the text and shows the refusal's reason", async () => {
    renderDialogs();
    act(() => void openFeatureRequestDialog());
    fireEvent.change(await screen.findByLabelText("What should Quavelin be able to do?"), { target: { value: "A looper" } });
    backend.answers.set("feature_request_send", new Rejection({ kind: "refused", reason: "Please say more." }));
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await screen.findByText("Please say more.");
    backend.answers.set("feature_request_send", null);
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    await screen.findByText("Request sent - thank you");
    expect(backend.callsOf("feature_request_send").at(-1)).toEqual({ description: "A looper", email: "" });
  });
});

describe("what the dialogs say leaves the computer", () => {
  it.each([
    [
      "windows",
      "your PC's model, Windows,",
      "Nothing else leaves this PC: not your library, not your name, not your PC's name.",
      "your PC",
    ],
    [
      "macos",
      "your Mac's model, macOS,",
      "Nothing else leaves this Mac: not your library, not your name, not your Mac's name.",
      "your Mac",
    ],
    [
      "linux",
      "this computer's model, Linux,",
      "Nothing else leaves this computer: not your library, not your name, not your computer's name.",
      "your computer",
    ],
  ])("on %s", async (platform, model, nothingElse, yours) => {
    const { fetchPlatform } = await import("../../services/platform");
    const { resetQueryClient } = await import("../../bridge/query");
    resetQueryClient();
    backend.answers.set("platform", platform);
    await fetchPlatform();
    renderDialogs();
    act(() => void openReportDialog(false));
    await screen.findByRole("button", { name: "Send" });
    const texts = [...document.querySelectorAll("[role=dialog] p")].map((p) => p.textContent ?? "");
    expect(texts.some((text) => text.includes(`and ${model} displays and audio devices.`))).toBe(true);
    expect(texts).toContain(nothingElse);
    act(() => closeReportDialog());
    act(() => void openFeatureRequestDialog());
    expect(await screen.findByText(new RegExp(`Nothing about you, ${yours} or your library\\.`))).toBeTruthy();
  });
});
