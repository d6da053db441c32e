import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { SearchField } = await import("./search-field");
const { Dialog, DialogContent, DialogTitle } = await import("./dialog");
const { resetQueryClient } = await import("../bridge/query");

beforeEach(() => {
  resetBackend();
  resetQueryClient();
});

const used = () => backend.callsOf("usage_event").map((call) => call.props);

describe("the search field", () => {
  function Search() {
    const [value, setValue] = useState("");
    return <SearchField value={value} onChange={setValue} label="Search tabs" usage="tabs.search" />;
  }

  it("records the first character, and Escape empties it without closing the dialog; a second Escape closes it", async () => {
    const user = userEvent.setup();
    const onOpenChange = vi.fn();
    renderInApp(
      <Dialog open onOpenChange={onOpenChange}>
        <DialogContent>
          <DialogTitle>Find</DialogTitle>
          <Search />
        </DialogContent>
      </Dialog>,
    );
    const input = await screen.findByLabelText<HTMLInputElement>("Search tabs");
    await user.click(input);
    await user.type(input, "riff");
    expect(used()).toEqual([{ control: "tabs.search", by: "button" }]);
    await user.keyboard("{Escape}");
    expect(input.value).toBe("");
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(used()[1]).toEqual({ control: "tabs.search", by: "shortcut", option: "clear" });
    await user.keyboard("{Escape}");
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false, expect.anything()));
  });

  it("shows a clear button only while it holds text, marked for the click capture", async () => {
    const user = userEvent.setup();
    renderInApp(<Search />);
    expect(screen.queryByRole("button", { name: "Clear search" })).toBeNull();
    await user.type(screen.getByLabelText("Search tabs"), "a");
    const clear = screen.getByRole("button", { name: "Clear search" });
    expect([clear.dataset.usage, clear.dataset.usageOption]).toEqual(["tabs.search", "clear"]);
    await user.click(clear);
    expect(screen.getByLabelText<HTMLInputElement>("Search tabs").value).toBe("");
  });
});
