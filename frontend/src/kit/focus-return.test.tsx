import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, useState } from "react";
import { describe, expect, it } from "vitest";
import { keepsFocus, leaveField, rescueLostFocus, useKeepFocus } from "./focus-return";

function Shell({ children }: { children: React.ReactNode }) {
  return (
    <>
      <nav>
        <a href="#/today">Today</a>
      </nav>
      <main>
        <h1>Packs</h1>
        {children}
      </main>
    </>
  );
}

// A pack's tile: Add gives way to a spinner, then to the mark and Open.
function Tile({ replacement }: { replacement: boolean }) {
  const [phase, setPhase] = useState<"add" | "adding" | "in">("add");
  const tile = useRef<HTMLElement>(null);
  const open = useRef<HTMLButtonElement>(null);
  useKeepFocus(tile, replacement ? () => open.current : undefined);
  return (
    <article ref={tile}>
      <button type="button">Title</button>
      {phase === "add" && (
        <button type="button" onClick={() => setPhase("adding")}>
          Add
        </button>
      )}
      {phase === "adding" && (
        <button type="button" disabled onClick={() => undefined}>
          Adding…
        </button>
      )}
      {phase === "in" && (
        <button ref={open} type="button">
          Open
        </button>
      )}
      <button type="button" data-testid="land" onClick={() => setPhase("in")} hidden />
    </article>
  );
}

function Folder() {
  const [renaming, setRenaming] = useState(false);
  return (
    <div ref={keepsFocus}>
      {renaming ? (
        <input aria-label="Folder name" autoFocus onKeyDown={(e) => e.key === "Escape" && setRenaming(false)} />
      ) : (
        <button type="button" onClick={() => setRenaming(true)}>
          Riffs
        </button>
      )}
    </div>
  );
}

const land = () => act(() => screen.getByTestId("land").click());

describe("where the focus goes when its control goes away", () => {
  it("to the area's first control while the pressed one gives way to a stand-in that cannot hold it", async () => {
    const user = userEvent.setup();
    render(
      <Shell>
        <Tile replacement />
      </Shell>,
    );
    screen.getByRole("button", { name: "Add" }).focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Title" })));
    land();
    // nothing was lost this time: the title keeps it
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Title" }));
  });

  it("to the replacement once the control it had is swapped for it", async () => {
    const user = userEvent.setup();
    render(
      <Shell>
        <Tile replacement />
      </Shell>,
    );
    await user.click(screen.getByRole("button", { name: "Add" }));
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Title"));
    // pressed from the keyboard right before the pack lands
    screen.getByRole("button", { name: "Adding…" }).removeAttribute("disabled");
    screen.getByRole("button", { name: "Adding…" }).focus();
    land();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Open" })));
  });

  it("back to the folder's button when Escape closes its rename field", async () => {
    const user = userEvent.setup();
    render(
      <Shell>
        <Folder />
      </Shell>,
    );
    await user.click(screen.getByRole("button", { name: "Riffs" }));
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Folder name" }));
    await user.keyboard("{Escape}");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Riffs" })));
  });

  it.each([
    // a stepper at its limit: to the other step, after it
    ["Fewer", ["Fewer", "More"], "More"],
    // Stop once stopped, the last of its bar: to Play before it
    ["Stop", ["Play", "Stop"], "Play"],
  ])("to the control nearest %s when its press disables it", async (pressed, names, expected) => {
    rescueLostFocus();
    function Bar() {
      const [off, setOff] = useState(false);
      return (
        <div>
          {names.map((name) => (
            <button key={name} type="button" disabled={name === pressed && off} onClick={() => setOff(name === pressed)}>
              {name}
            </button>
          ))}
        </div>
      );
    }
    const user = userEvent.setup();
    render(
      <Shell>
        <Bar />
      </Shell>,
    );
    screen.getByRole("button", { name: pressed }).focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: expected })));
  });

  it("into the screen when a dialog's opener went while it was open, once asked to rescue it anywhere", async () => {
    rescueLostFocus();
    function Importer() {
      const [phase, setPhase] = useState<"empty" | "dialog" | "list">("empty");
      return (
        <>
          {phase === "empty" && (
            <button type="button" onClick={() => setPhase("dialog")}>
              Import…
            </button>
          )}
          {phase !== "empty" && <p>One tab</p>}
          {phase === "dialog" && (
            <div role="dialog" aria-label="Imported">
              <button type="button" onClick={() => setPhase("list")}>
                Close
              </button>
            </div>
          )}
        </>
      );
    }
    const user = userEvent.setup();
    render(
      <Shell>
        <Importer />
      </Shell>,
    );
    await user.click(screen.getByRole("button", { name: "Import…" }));
    screen.getByRole("button", { name: "Close" }).focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Packs" })));
  });

  it("leaves a field to the dialog around it, else to the screen", () => {
    render(
      <Shell>
        <input aria-label="Search" />
        <div role="dialog" tabIndex={-1}>
          <input aria-label="Speed" />
        </div>
      </Shell>,
    );
    const search = screen.getByRole("textbox", { name: "Search" });
    search.focus();
    leaveField(search);
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Packs" }));
    const speed = screen.getByRole("textbox", { name: "Speed" });
    speed.focus();
    leaveField(speed);
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
  });
});
