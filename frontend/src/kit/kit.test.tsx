import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { classNames } = await import("./classNames");
const { Button } = await import("./button");
const { Dialog, DialogContent, DialogTitle, AlertDialog, AlertDialogContent, AlertDialogTitle } = await import("./dialog");
const { Tooltip, TooltipContent, TooltipTrigger, shouldCancelOpening } = await import("./tooltip");
const { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger, useMenuActionAfterClose } =
  await import("./menu");
const { scrollAmount } = await import("./scroll");

beforeEach(() => resetBackend());

describe("class names", () => {
  it.each([
    [["px-6 text-body", "px-2"], "text-body px-2"],
    [["text-body", "text-text-3"], "text-body text-text-3"],
    [["text-body font-semibold", "text-callout"], "font-semibold text-callout"],
    [["tracking-caps", "tracking-display"], "tracking-display"],
    [["ease-settle", "ease-pop"], "ease-pop"],
    [["a", ["b", { c: true, d: false }], null, false, 0, ""], "a b c"],
  ])("%j gives %s", (values, joined) => {
    expect(classNames(...values)).toBe(joined);
  });
});

describe("dialogs", () => {
  it("a plain dialog closes on Escape and on a press outside; an alert dialog only on Escape", async () => {
    const user = userEvent.setup();
    const plain = vi.fn();
    const { unmount } = renderInApp(
      <Dialog open onOpenChange={plain}>
        <DialogContent>
          <DialogTitle>Plain</DialogTitle>
        </DialogContent>
      </Dialog>,
    );
    await screen.findByRole("dialog");
    await user.click(document.querySelector('[data-slot="dialog-overlay"]')!);
    await waitFor(() => expect(plain).toHaveBeenCalledWith(false, expect.objectContaining({ reason: "outside-press" })));
    await user.keyboard("{Escape}");
    await waitFor(() => expect(plain).toHaveBeenCalledWith(false, expect.objectContaining({ reason: "escape-key" })));
    unmount();

    const alert = vi.fn();
    renderInApp(
      <AlertDialog open onOpenChange={alert}>
        <AlertDialogContent>
          <AlertDialogTitle>Delete?</AlertDialogTitle>
        </AlertDialogContent>
      </AlertDialog>,
    );
    await screen.findByRole("alertdialog");
    await user.click(document.querySelector('[data-slot="alert-dialog-overlay"]')!);
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(alert).not.toHaveBeenCalled();
    await user.keyboard("{Escape}");
    await waitFor(() => expect(alert).toHaveBeenCalledWith(false, expect.anything()));
  });

  it("blur the page behind them while any is shown, a plain dialog and an alert stacked", async () => {
    const shown = () => document.documentElement.hasAttribute("data-dialog-shown");
    function Stack({ plain, alert }: { plain: boolean; alert: boolean }) {
      return (
        <>
          <Dialog open={plain} onOpenChange={() => undefined}>
            <DialogContent>
              <DialogTitle>Plain</DialogTitle>
            </DialogContent>
          </Dialog>
          <AlertDialog open={alert} onOpenChange={() => undefined}>
            <AlertDialogContent>
              <AlertDialogTitle>Delete?</AlertDialogTitle>
            </AlertDialogContent>
          </AlertDialog>
        </>
      );
    }
    const { rerender, unmount } = renderInApp(<Stack plain={false} alert={false} />);
    expect(shown()).toBe(false);
    rerender(<Stack plain alert={false} />);
    await waitFor(() => expect(shown()).toBe(true));
    rerender(<Stack plain alert />);
    await screen.findByRole("alertdialog");
    rerender(<Stack plain={false} alert />);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(shown()).toBe(true);
    rerender(<Stack plain={false} alert={false} />);
    await waitFor(() => expect(shown()).toBe(false));
    rerender(<Stack plain alert={false} />);
    await waitFor(() => expect(shown()).toBe(true));
    unmount();
    expect(shown()).toBe(false);
  });

  it.each(["Escape", "Cancel"])(
    "opened without a trigger, from the screen's state or a request queue, hand the focus back to the opener on %s",
    async (how) => {
      const user = userEvent.setup();
      // the form's field takes the focus as the popup mounts, as an autoFocus field does
      function Screen({ alert }: { alert: boolean }) {
        const [open, setOpen] = useState(false);
        const close = () => setOpen(false);
        const body = (
          <>
            <input aria-label="Name" autoFocus />
            <Button onClick={close}>Cancel</Button>
          </>
        );
        return (
          <main>
            <input aria-label="Capo" />
            <Button onClick={() => setOpen(true)}>Save…</Button>
            {alert ? (
              <AlertDialog open={open} onOpenChange={(next) => !next && close()}>
                <AlertDialogContent>
                  <AlertDialogTitle>Sure?</AlertDialogTitle>
                  {body}
                </AlertDialogContent>
              </AlertDialog>
            ) : (
              <Dialog open={open} onOpenChange={(next) => !next && close()}>
                <DialogContent>
                  <DialogTitle>Save</DialogTitle>
                  {body}
                </DialogContent>
              </Dialog>
            )}
          </main>
        );
      }
      for (const alert of [false, true]) {
        const { unmount } = renderInApp(<Screen alert={alert} />);
        const opener = screen.getByRole("button", { name: "Save…" });
        await user.tab();
        await user.tab();
        expect(document.activeElement).toBe(opener);
        await user.keyboard("{Enter}");
        await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Name")));
        if (how === "Escape") await user.keyboard("{Escape}");
        else await user.click(screen.getByRole("button", { name: "Cancel" }));
        await waitFor(() => expect(screen.queryByRole(alert ? "alertdialog" : "dialog")).toBeNull());
        await waitFor(() => expect(document.activeElement).toBe(opener));
        unmount();
      }
    },
  );

  it("opened while nothing had the focus (from the application menu) hand it to the screen, not the sidebar", async () => {
    const user = userEvent.setup();
    function Page() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <nav>
            <Button>Collapse sidebar</Button>
          </nav>
          <main>
            <h1>Warm-up</h1>
            <Button onClick={() => setOpen(true)}>hidden opener</Button>
            <Dialog open={open} onOpenChange={(next) => !next && setOpen(false)}>
              <DialogContent>
                <DialogTitle>New Routine</DialogTitle>
                <Button onClick={() => setOpen(false)}>Create</Button>
              </DialogContent>
            </Dialog>
          </main>
        </>
      );
    }
    renderInApp(<Page />);
    // the menu's item opens the form by a script while the body has the focus
    act(() => screen.getByRole("button", { name: "hidden opener" }).click());
    (document.activeElement as HTMLElement | null)?.blur();
    await user.click(await screen.findByRole("button", { name: "Create" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Warm-up" })));
  });

  it("carry their slots", async () => {
    renderInApp(
      <Dialog open onOpenChange={() => undefined}>
        <DialogContent>
          <DialogTitle>Slots</DialogTitle>
        </DialogContent>
      </Dialog>,
    );
    await screen.findByRole("dialog");
    for (const slot of ["dialog-overlay", "dialog-content", "dialog-title", "dialog-close"]) {
      expect(document.querySelector(`[data-slot="${slot}"]`), slot).not.toBeNull();
    }
  });
});

describe("tooltips", () => {
  function WithTip() {
    return (
      <>
        <button type="button">before</button>
        <Tooltip>
          <TooltipTrigger render={<Button>Save</Button>} />
          <TooltipContent>Save the tab</TooltipContent>
        </Tooltip>
      </>
    );
  }

  it("do not open for the focus a mouse click gives", async () => {
    const user = userEvent.setup();
    renderInApp(<WithTip />);
    await user.click(screen.getByRole("button", { name: "Save" }));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByText("Save the tab")).toBeNull();
  });

  it.each([
    ["keyboard focus", "trigger-focus", true, null, false],
    ["focus by pointer or code", "trigger-focus", false, null, true],
    ["hover", "trigger-hover", false, null, false],
    ["hover over a trigger whose popup is open", "trigger-hover", false, "true", true],
    ["hover over a trigger whose popup is closed", "trigger-hover", false, "false", false],
  ])("an opening by %s is cancelled: %s", (_, reason, focusVisible, expanded, cancelled) => {
    const trigger = document.createElement("button");
    trigger.matches = (selector: string) => selector === ":focus-visible" && focusVisible;
    if (expanded !== null) {
      trigger.setAttribute("aria-haspopup", "menu");
      trigger.setAttribute("aria-expanded", expanded);
    }
    expect(shouldCancelOpening(reason, trigger)).toBe(cancelled);
  });

  it("Escape closes a tooltip and the dialog beneath it on the same press", async () => {
    const user = userEvent.setup();
    const onOpenChange = vi.fn();
    renderInApp(
      <Dialog open onOpenChange={onOpenChange}>
        <DialogContent showCloseButton={false}>
          <DialogTitle>With a tip</DialogTitle>
          <WithTip />
        </DialogContent>
      </Dialog>,
    );
    await screen.findByRole("dialog");
    await user.hover(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Save the tab", undefined, { timeout: 3000 });
    await user.keyboard("{Escape}");
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false, expect.anything()));
  });
});

describe("a menu's chosen action", () => {
  const log: string[] = [];
  function Menu({ action }: { action: () => void }) {
    const [open, setOpen] = useState(false);
    const after = useMenuActionAfterClose();
    return (
      <DropdownMenu
        open={open}
        onOpenChange={(next) => {
          log.push(next ? "opened" : "closing");
          after.onOpenChange(next);
          setOpen(next);
        }}
        onOpenChangeComplete={(next) => {
          if (!next) log.push("closed");
          after.onOpenChangeComplete(next);
        }}
      >
        <DropdownMenuTrigger render={<Button>Actions</Button>} />
        <DropdownMenuContent finalFocus={after.finalFocus}>
          <DropdownMenuItem onClick={() => after.choose(action)}>Rename</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    );
  }

  it("runs once the menu has closed, not while it is still open", async () => {
    const user = userEvent.setup();
    const action = vi.fn(() => log.push("action"));
    renderInApp(<Menu action={action} />);
    await user.click(screen.getByRole("button", { name: "Actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Rename" }));
    await waitFor(() => expect(action).toHaveBeenCalledOnce());
    expect(log).toEqual(["opened", "closing", "closed", "action"]);
    // the focus does not go back to the trigger when an action was chosen
    expect(document.activeElement).not.toBe(screen.getByRole("button", { name: "Actions" }));
  });
});

describe("scrolling a child into view", () => {
  const box = (top: number, height: number) => ({ top, height, bottom: top + height });
  it.each([
    ["above", box(100, 300), box(60, 20), -40],
    ["below", box(100, 300), box(390, 40), 30],
    ["inside", box(100, 300), box(150, 40), 0],
    ["taller than the container", box(100, 300), box(150, 500), 50],
  ])("a child %s", (_, container, child, amount) => {
    expect(scrollAmount(container, child)).toBe(amount);
  });
});

describe("buttons", () => {
  it("carry the button slot and let the caller's class win", () => {
    renderInApp(<Button className="px-1">Go</Button>);
    const button = screen.getByRole("button", { name: "Go" });
    expect(button.getAttribute("data-slot")).toBe("button");
    expect(button.className).toContain("px-1");
    expect(button.className).not.toContain("px-2.5");
    act(() => fireEvent.click(button));
  });
});
