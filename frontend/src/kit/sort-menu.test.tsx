import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { SortMenu } = await import("./sort-menu");
const { resetQueryClient } = await import("../bridge/query");

beforeEach(() => {
  resetBackend();
  resetQueryClient();
});

describe("the sort menu", () => {
  it("labels its trigger with the current order and offers each order marked for usage", async () => {
    const user = userEvent.setup();
    const onSort = vi.fn();
    renderInApp(<SortMenu sort="newest" onSort={onSort} />);
    const trigger = screen.getByRole("button", { name: "Sort: Newest first" });
    expect(trigger.textContent).toBe("Newest");
    await user.click(trigger);
    const item = await screen.findByRole("menuitemradio", { name: "Name Z–A" });
    expect(item.getAttribute("data-usage")).toBe("library.sort");
    expect(item.getAttribute("data-usage-option")).toBe("nameZA");
    await user.click(item);
    expect(onSort).toHaveBeenCalledWith("nameZA");
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
  });

  it("closes on a choice made with the keys, the focus back on its trigger", async () => {
    const user = userEvent.setup();
    const onSort = vi.fn();
    renderInApp(<SortMenu sort="newest" onSort={onSort} />);
    await user.tab();
    const trigger = screen.getByRole("button", { name: "Sort: Newest first" });
    expect(document.activeElement).toBe(trigger);
    await user.keyboard("{Enter}");
    await screen.findByRole("menu");
    await user.keyboard("{ArrowDown}{ArrowDown}{Enter}");
    expect(onSort).toHaveBeenCalledExactlyOnceWith("nameZA");
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    expect(document.activeElement).toBe(trigger);
  });
});
