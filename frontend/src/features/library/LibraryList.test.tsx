import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Folder } from "../../bridge/records";
import { resetQueryClient } from "../../bridge/query";
import { backend, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";
import { tabRows, tabsListConfig } from "./columns";
import { LibraryList, type Reveal } from "./LibraryList";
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

  it("shows a revealed item once it is listed, in the view asked for, and marks it fresh until the tab changes", async () => {
    const revealed = vi.fn();
    const list = (items: typeof rows, reveal: Reveal | null) => (
      <LibraryList
        config={tabsListConfig}
        items={items}
        folders={folders}
        failure={null}
        onOpen={() => undefined}
        reveal={reveal}
        onRevealed={revealed}
        now={10}
      />
    );
    const copy = tabRows([{ ...tab("t4"), title: "Green Party copy", createdAt: 4, folderId: "f1" }])[0]!;
    const fresh = () => [...document.querySelectorAll("[data-fresh]")].map((row) => row.getAttribute("data-item"));
    const reveal: Reveal = { id: "t4", at: 5, tab: "folders" };
    const view = renderInApp(list(rows, reveal));
    expect(fresh()).toEqual([]);
    expect(revealed).not.toHaveBeenCalled();
    // the copy arrives with the next read of the list
    view.rerender(list([copy, ...rows], reveal));
    expect(screen.getByRole("tab", { name: "Folders" }).getAttribute("aria-selected")).toBe("true");
    expect(fresh()).toEqual(["t4"]);
    expect(revealed).toHaveBeenCalledWith(reveal);
    await userEvent.click(screen.getByRole("tab", { name: "All" }));
    expect(fresh()).toEqual([]);
    // the same item again, shown by an older reveal or the same one, is not marked again
    view.rerender(list([copy, ...rows], { id: "t4", at: 0 }));
    view.rerender(list([copy, ...rows], reveal));
    expect(fresh()).toEqual([]);
    expect(revealed).toHaveBeenCalledTimes(1);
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
