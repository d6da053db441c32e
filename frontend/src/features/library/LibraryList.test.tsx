import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Folder } from "../../bridge/records";
import { resetQueryClient } from "../../bridge/query";
import { backend, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";
import { tabRows, tabsListConfig } from "./columns";
import { LibraryList } from "./LibraryList";
import { tab } from "../../test/records";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

beforeEach(() => {
  resetBackend();
  resetQueryClient();
});

const folders: Folder[] = [{ id: "f1", name: "Rock", createdAt: 1 }];
const rows = tabRows([
  { ...tab("t1"), title: "Green Party", createdAt: 3, folderId: "f1" },
  { ...tab("t2"), title: "Pigpen", createdAt: 2, folderId: "f1", favorite: true },
  { ...tab("t3"), title: "Abbey Road", createdAt: 1 },
]);

function show(items = rows, inFolders = folders) {
  return renderInApp(
    <LibraryList config={tabsListConfig} items={items} folders={inFolders} failure={null} onOpen={() => undefined} now={10} />,
  );
}

const names = () => screen.queryAllByRole("listitem").map((item) => item.querySelector("span")?.textContent);

describe("the list column", () => {
  it("ranks a search and hides the sort while it runs", async () => {
    show();
    expect(names()).toEqual(["Green Party", "Pigpen", "Abbey Road"]);
    await userEvent.type(screen.getByRole("searchbox", { name: "Search tabs" }), "gp");
    expect(names()).toEqual(["Green Party", "Pigpen"]);
    expect(screen.queryByRole("button", { name: /^Sort:/ })).toBeNull();
    await userEvent.type(screen.getByRole("searchbox"), "zz");
    expect(screen.getByText("No tabs match “gpzz”.")).toBeTruthy();
  });

  it("keeps the Show tab and sort across a new showing", async () => {
    const first = show();
    await userEvent.click(screen.getByRole("tab", { name: "Favorites" }));
    expect(names()).toEqual(["Pigpen"]);
    first.unmount();
    show();
    expect(screen.getByRole("tab", { name: "Favorites" }).getAttribute("aria-selected")).toBe("true");
    expect(JSON.parse(localStorage.getItem("quavelin.tabsColumn")!)).toMatchObject({ tab: "favorites", sort: "newest" });
  });

  it("asks before deleting a folder and sends its items only when asked to", async () => {
    backend.answers.set("library_delete_folder", null);
    show();
    await userEvent.click(screen.getByRole("tab", { name: "Folders" }));
    await userEvent.click(screen.getByRole("button", { name: "Rock actions" }));
    await userEvent.click(await screen.findByRole("menuitem", { name: "Delete Folder…" }));
    const dialog = await screen.findByRole("alertdialog", { name: "Delete Folder?" });
    expect(dialog.textContent).toContain("Deletes the folder “Rock”. The 2 tabs in it are not deleted; they stay in All.");
    await userEvent.click(within(dialog).getByRole("checkbox"));
    expect(dialog.textContent).toContain("Deletes the folder “Rock” and the 2 tabs in it. This can’t be undone.");
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(backend.callsOf("library_delete_folder")).toEqual([{ id: "f1", items: ["t1", "t2"] }]));
  });

  it("shows an empty list opened whatever was stored, with its own empty text", async () => {
    localStorage.setItem("quavelin.tabsColumn", JSON.stringify({ railed: true }));
    show([], []);
    expect(screen.getByText("No tabs")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Hide Tabs" }));
    expect(screen.getByRole("button", { name: "Show Tabs" })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem("quavelin.tabsColumn")!).railed).toBe(true);
    expect(localStorage.getItem("quavelin.libraryEmpty.tab")).toBe("true");
  });
});
