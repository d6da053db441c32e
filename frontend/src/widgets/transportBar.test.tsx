import { fireEvent, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MetronomeIcon, RepeatIcon, TimerIcon } from "lucide-react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const {
  BarToggles,
  focusKind,
  isScreenKey,
  OptionPicker,
  PlayButton,
  PlayerBox,
  SliderControl,
  StopButton,
  ToggleControl,
  VolumeControl,
} = await import("./transportBar");
const { volume, volumeKey } = await import("../services/settings");

beforeEach(() => {
  resetBackend();
  document.body.innerHTML = "";
});

describe("the bar's controls", () => {
  it("a toggle is pressed while on, records the state it switches to, and shows why it is disabled", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    const { rerender } = renderInApp(
      <ToggleControl on={false} onChange={onChange} usage="transport.loop" icon={RepeatIcon} label="Loop" shortcut="L" />,
    );
    const toggle = () => screen.getByRole("button", { name: "Loop" });
    expect(toggle().getAttribute("aria-pressed")).toBe("false");
    expect(toggle().getAttribute("data-usage-option")).toBe("on");
    await user.click(toggle());
    expect(onChange).toHaveBeenCalledWith(true);
    rerender(<ToggleControl on onChange={onChange} usage="transport.loop" icon={RepeatIcon} label="Loop" shortcut="L" />);
    expect(toggle().getAttribute("aria-pressed")).toBe("true");
    expect(toggle().getAttribute("data-usage-option")).toBe("off");
  });

  it("a disabled toggle's tooltip gives the reason", async () => {
    const user = userEvent.setup();
    renderInApp(
      <ToggleControl
        on={false}
        onChange={() => undefined}
        usage="transport.loop"
        icon={RepeatIcon}
        label="Loop"
        shortcut="L"
        disabled
        disabledReason="Drag across bars to loop them"
      />,
    );
    await user.hover(screen.getByRole("button", { name: "Loop" }).parentElement!);
    expect(await screen.findByText("Drag across bars to loop them", undefined, { timeout: 3000 })).toBeTruthy();
  });

  it("the play button shows Pause while playing", () => {
    const { rerender } = renderInApp(<PlayButton playing={false} onClick={() => undefined} usage="transport.play" />);
    expect(screen.getByRole("button", { name: "Play" })).toBeTruthy();
    rerender(<PlayButton playing onClick={() => undefined} usage="transport.play" />);
    expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();
  });

  const patterns = [
    { value: "bar", short: "Strum", name: "Strum once per chord" },
    { value: "beat", short: "Beats", name: "Strum on every beat" },
    { value: "arpeggio", short: "Arpeggio", name: "Arpeggio, note by note" },
  ];

  it("an option picker names its choice, falls back to the first option, and closes on a choice", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    renderInApp(
      <OptionPicker label="Pattern" value="nonsense" options={patterns} onChange={onChange} usage="transport.pattern" />,
    );
    const picker = screen.getByRole("button", { name: "Pattern: Strum once per chord" });
    await user.click(picker);
    const item = await screen.findByRole("menuitemradio", { name: "Arpeggio, note by note" });
    expect(item.getAttribute("data-usage-option")).toBe("arpeggio");
    expect(screen.getByRole("menuitemradio", { name: "Strum once per chord" }).getAttribute("aria-checked")).toBe("true");
    await user.click(item);
    expect(onChange).toHaveBeenCalledWith("arpeggio");
    await vi.waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
  });

  it("a slider control's panel types and slides a value, and leaves the screen keys working", async () => {
    const user = userEvent.setup();
    const calls: string[] = [];
    renderInApp(
      <SliderControl
        label="Tempo"
        keys="↓ ↑"
        face="120"
        value={120}
        min={40}
        max={240}
        sliderStep={1}
        unit="BPM"
        usage="transport.tempo"
        footer="at 120"
        onChange={(v) => calls.push(`change ${v}`)}
        onCommit={(v) => calls.push(`commit ${v}`)}
      />,
    );
    await user.click(screen.getByRole("button", { name: /Tempo/ }));
    const field = await screen.findByRole("textbox", { name: "Tempo in BPM" });
    expect(screen.getByText("at 120")).toBeTruthy();
    expect(screen.getByLabelText("Tempo slider").getAttribute("type")).toBe("range");
    expect(isScreenKey(new KeyboardEvent("keydown", { key: " " }))).toBe(true);
    await user.clear(field);
    await user.type(field, "300{Enter}");
    expect(calls).toEqual(["change 240", "commit 240"]);
  });

  it("the volume control shows the stored volume and sends and saves what is set", async () => {
    const user = userEvent.setup();
    volume.set(0.25);
    renderInApp(<VolumeControl />);
    const face = screen.getByRole("button", { name: /Volume/ });
    expect(face.querySelector("[data-volume]")?.getAttribute("data-volume")).toBe("low");
    await user.click(face);
    const field = await screen.findByRole("textbox", { name: "Volume percentage" });
    expect((field as HTMLInputElement).value).toBe("25");
    await user.clear(field);
    await user.type(field, "0{Enter}");
    expect(backend.callsOf("engine_set_volume")).toEqual([{ volume: 0 }]);
    expect(window.localStorage.getItem(volumeKey)).toBe("0");
    expect(face.querySelector("[data-volume]")?.getAttribute("data-volume")).toBe("muted");
  });
});

describe("the bar's forms", () => {
  // the bar's box measures this wide
  const measuring = (width: number) =>
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly report: (entries: { contentRect: { width: number } }[]) => void) {}
        observe() {
          this.report([{ contentRect: { width } }]);
        }
        disconnect() {}
      },
    );
  afterEach(() => vi.unstubAllGlobals());

  const calls: string[] = [];
  const bar = (
    <PlayerBox
      widths={{ full: 642, compact: 368 }}
      left={
        <BarToggles
          toggles={[
            {
              on: false,
              onChange: () => undefined,
              usage: "loop",
              icon: RepeatIcon,
              label: "Loop",
              disabled: true,
              disabledReason: "Drag",
            },
            { on: true, onChange: (on) => calls.push(`count-in ${on}`), usage: "count-in", icon: TimerIcon, label: "Count-in" },
            { on: false, onChange: () => undefined, usage: "click", icon: MetronomeIcon, label: "Click" },
          ]}
        />
      }
      centre={
        <>
          <PlayButton playing={false} onClick={() => calls.push("play")} usage="play" />
          <StopButton onClick={() => calls.push("stop")} usage="stop" />
        </>
      }
      right={<VolumeControl />}
    />
  );
  const names = () => screen.getAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent);
  const shownCaptions = () =>
    [...document.querySelectorAll(".text-caption")].filter((c) => !c.classList.contains("sr-only")).map((c) => c.textContent);

  it.each([
    [642, "full", ["Loop", "Count-in", "Click", "Play", "Stop", "Volume"], ["Loop", "Count-in", "Click", "Volume"]],
    [641, "compact", ["Loop", "Count-in", "Click", "Play", "Stop", "Volume"], []],
    [367, "tight", ["Options: Loop, Count-in, Click", "Play", "Stop", "Volume"], []],
  ])("at %i px the bar is %s: its controls and captions", (width, form, controls, captions) => {
    measuring(width);
    renderInApp(bar);
    expect(document.querySelector("[data-bar-form]")?.getAttribute("data-bar-form")).toBe(form);
    expect(names()).toEqual(controls);
    expect(shownCaptions()).toEqual(captions);
    // the play button keeps its name, as text or as its label
    expect(screen.getByRole("button", { name: "Play" }).textContent).toBe(form === "full" ? "Play" : "");
  });

  it("the tight form's pop-over holds the same toggles, and Enter and Space on each focused control do its own action", async () => {
    measuring(300);
    calls.length = 0;
    const user = userEvent.setup();
    renderInApp(bar);
    const options = screen.getByRole("button", { name: "Options: Loop, Count-in, Click" });
    while (document.activeElement !== options) await user.tab();
    await user.keyboard("{Enter}");
    const countIn = await screen.findByRole("button", { name: "Count-in" });
    expect(countIn.getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Loop" }).hasAttribute("data-disabled")).toBe(true);
    // the pop-over leaves the screen's keys working
    expect(isScreenKey(new KeyboardEvent("keydown", { key: "c" }))).toBe(true);
    while (document.activeElement !== countIn) await user.tab();
    await user.keyboard(" ");
    expect(calls).toEqual(["count-in false"]);
    await user.keyboard("{Escape}");
    await vi.waitFor(() => expect(screen.queryByRole("button", { name: "Count-in" })).toBeNull());
    for (const [name, key] of [
      ["Play", "{Enter}"],
      ["Stop", " "],
    ]) {
      const button = screen.getByRole("button", { name });
      while (document.activeElement !== button) await user.tab();
      await user.keyboard(key!);
    }
    expect(calls).toEqual(["count-in false", "play", "stop"]);
  });
});

describe("screen keys", () => {
  const target = (html: string) => {
    document.body.innerHTML = html;
    return { target: document.body.firstElementChild };
  };

  it.each([
    ['<input type="range">', "slider"],
    ["<input>", "text"],
    ['<input type="number">', "text"],
    ['<input type="checkbox">', "other"],
    ["<textarea></textarea>", "text"],
    ["<select></select>", "text"],
    ['<div contenteditable="true"></div>', "text"],
    ["<button></button>", "other"],
  ])("focus on %s is %s", (html, kind) => {
    const event = target(html);
    // jsdom has no editing, so an editable element says so itself
    if (html.includes("contenteditable")) Object.defineProperty(event.target, "isContentEditable", { value: true });
    expect(focusKind(event as unknown as KeyboardEvent)).toBe(kind);
  });

  it.each([
    ["a plain key", "", {}, true],
    ["with Ctrl held", "", { ctrlKey: true }, false],
    ["with Meta held", "", { metaKey: true }, false],
    ["with Alt held", "", { altKey: true }, false],
    ["while a menu is open", '<div role="menu"></div>', {}, false],
    ["while a listbox is open", '<div role="listbox"></div>', {}, false],
    ["while an alert dialog is open", '<div role="alertdialog"></div>', {}, false],
    ["while a dialog is open", '<div role="dialog"></div>', {}, false],
    ["while a dialog that keeps the keys is open", '<div role="dialog" data-keeps-screen-keys></div>', {}, true],
    ["while a dialog is closing", '<div role="dialog" data-closed></div>', {}, true],
    ["with a menu inside a hidden element", '<div hidden><div role="menu"></div></div>', {}, true],
  ])("%s", (_, html, modifiers, screenKey) => {
    document.body.innerHTML = html;
    expect(isScreenKey(new KeyboardEvent("keydown", { key: "c", ...modifiers }))).toBe(screenKey);
  });

  it("a key typed in the panel's field is a text key", async () => {
    renderInApp(
      <SliderControl
        label="Speed"
        face="100 %"
        value={100}
        min={5}
        max={100}
        sliderStep={5}
        usage="s"
        onChange={() => undefined}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /Speed/ }));
    const field = await screen.findByRole("textbox", { name: "Speed percentage" });
    let kind = "";
    field.addEventListener("keydown", (event) => (kind = focusKind(event)));
    fireEvent.keyDown(field, { key: "c" });
    expect(kind).toBe("text");
  });
});
