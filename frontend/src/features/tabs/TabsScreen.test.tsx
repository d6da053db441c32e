import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";
import { tab } from "../library/testRecords";
import { gp7File, scoreFromTex } from "./fixtures";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { TabsScreen } = await import("./TabsScreen");
const { resetQueryClient } = await import("../../bridge/query");

const song = scoreFromTex(`\\title "Riff" .
\\track "Rhythm" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
0.6.4 0.6.4 0.6.4 0.6.4 | 3.6.1 |
\\track "Singer" \\staff {score} .
c4.1 | c4.1 |`);

beforeEach(() => {
  resetBackend();
  resetQueryClient();
});

describe("the Tabs screen", () => {
  it("opens a tab from the library into the player and plays it from its controls", async () => {
    const riff = { ...tab("t1"), title: "Riff", artist: "The Band" };
    backend.answers.set("library_tabs", { tabs: [riff], folders: [] });
    backend.answers.set("library_read_tab", gp7File(song));
    backend.answers.set("packs_prepare", []);
    renderInApp(<TabsScreen openId="t1" />);
    expect(await screen.findByRole("heading", { name: "Riff" })).toBeTruthy();
    await waitFor(() => expect(backend.callsOf("engine_load")).toHaveLength(1));
    expect(screen.getByText("Rhythm")).toBeTruthy();
    expect(screen.queryByText("Singer")).toBeNull();
    expect(screen.getByTestId("tab-position").textContent).toBe("Bar 1, beat 1");
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    await waitFor(() => expect(backend.callsOf("engine_play")).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();
  });

  it("says so when the tab's file can't be read", async () => {
    backend.answers.set("library_tabs", { tabs: [tab("t2")], folders: [] });
    backend.answers.set("library_read_tab", new Uint8Array([1, 2, 3]));
    renderInApp(<TabsScreen openId="t2" />);
    expect((await screen.findByRole("alert")).textContent).toMatch(/can't be opened/);
  });
});
