import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Rejection, backend, resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";
import { openedFiles, takeOpenedFiles } from "../services/openedFiles";
import { provideImport } from "../features/library";
import { OpenWithDialog, openWithTitle } from "./OpenWithDialog";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

beforeEach(() => {
  resetBackend();
  openedFiles.set([]);
});
afterEach(() => openedFiles.set([]));

describe("the open-with dialog", () => {
  it.each([
    [["C:\\Songs\\Intro.gp5"], "Intro.gp5"],
    [["/music/a.gp5", "/music/b.gp"], "2 Guitar Pro files"],
  ])("titles %j as %j", (paths, title) => {
    expect(openWithTitle(paths)).toBe(title);
  });

  it("gathers two hand-overs into one question and hands them to the tab import", async () => {
    const tabImport = vi.fn(async () => undefined);
    const stop = provideImport("tab", tabImport);
    const waiting = [["/music/a.gp5"], ["/music/b.gp5"]];
    backend.answers.set("library_take_opened_files", () => waiting.shift() ?? []);
    renderInApp(<OpenWithDialog />);
    await act(takeOpenedFiles);
    await act(takeOpenedFiles);
    expect(await screen.findByRole("dialog", { name: "2 Guitar Pro files" })).toBeTruthy();
    expect(screen.getByText("Create an exercise from each file")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: /Open as Tab/ }));
    expect(tabImport).toHaveBeenCalledWith({ folders: [], files: ["/music/a.gp5", "/music/b.gp5"] }, "finder");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    stop();
  });

  it("keeps the question as it was when a take fails, and Cancel empties it", async () => {
    openedFiles.set(["/music/a.gp5"]);
    backend.answers.set("library_take_opened_files", new Rejection("the library is busy"));
    renderInApp(<OpenWithDialog />);
    await act(takeOpenedFiles);
    expect(screen.getByRole("dialog", { name: "a.gp5" })).toBeTruthy();
    expect(screen.getByText("Create an exercise from this file")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(openedFiles.get()).toEqual([]);
  });
});
