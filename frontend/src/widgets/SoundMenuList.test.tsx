import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { PackIndexEntry } from "../bridge/records";
import { DropdownMenu, DropdownMenuContent, DropdownMenuTrigger } from "../kit/menu";
import {
  soundKindOf,
  soundKindOfPlan,
  soundKindOfProgram,
  soundMenu,
  type SoundTrack,
  type TrackSoundChoice,
} from "../features/playback";
import { SoundKindIcon, SoundMenuList } from "./SoundMenuList";

const index: PackIndexEntry[] = [
  {
    folder: "/p/a",
    id: "a",
    name: "Pack a",
    version: "1",
    licence: "",
    credits: [],
    shipped: true,
    instruments: [
      { id: "strat", name: "Strat", role: "electric", uses: ["clean", "crunch"] },
      { id: "pbass", name: "P Bass", role: "bass", uses: ["bass"] },
    ],
    tones: [],
    broken: null,
  },
];
const guitar: SoundTrack = { index: 0, program: 27, percussion: false, stringed: true };
const drums: SoundTrack = { index: 9, program: 0, percussion: true, stringed: false };

async function open(track: SoundTrack, choice: TrackSoundChoice, packs: PackIndexEntry[], markTab: boolean) {
  // Base UI shields the parent menu from the pointer while a submenu opens.
  const user = userEvent.setup({ pointerEventsCheck: 0 });
  const onChoose = vi.fn();
  render(
    <DropdownMenu>
      <DropdownMenuTrigger>Sound</DropdownMenuTrigger>
      <DropdownMenuContent>
        <SoundMenuList menu={soundMenu(track, choice, packs)} usage="mixer.sound" markTab={markTab} onChoose={onChoose} />
      </DropdownMenuContent>
    </DropdownMenu>,
  );
  await user.click(screen.getByRole("button", { name: "Sound" }));
  await screen.findByRole("menu");
  return { user, onChoose };
}

const radio = (name: RegExp | string) => screen.getByRole("menuitemradio", { name });

describe("the sound menu list", () => {
  it("lists the pack sounds under Sound, checks the current one and marks the tab's own", async () => {
    const { user, onChoose } = await open(guitar, { sound: "crunch" }, index, true);
    const group = screen.getByRole("group", { name: "Sound" });
    expect(
      within(group)
        .getAllByRole("menuitemradio")
        .map((i) => i.textContent),
    ).toEqual(["Distortion", "Crunch", "CleanTab", "Acoustic", "Bass"]);
    expect(radio("Crunch").getAttribute("aria-checked")).toBe("true");
    expect(radio(/^Clean/).getAttribute("aria-checked")).toBe("false");
    expect(radio("Bass").getAttribute("data-usage")).toBe("mixer.sound");
    expect(radio("Bass").getAttribute("data-usage-option")).toBe("bass");
    expect(screen.getAllByRole("separator")).toHaveLength(1);
    await user.click(radio("Bass"));
    expect(onChoose).toHaveBeenCalledWith({ sound: "bass" });
  });

  it("chooses the tab's own sound as the file's, and leaves the marker off when not asked", async () => {
    const { user, onChoose } = await open(guitar, { sound: "bass" }, index, false);
    expect(radio("Clean").textContent).toBe("Clean");
    await user.click(radio("Clean"));
    expect(onChoose).toHaveBeenCalledWith("file");
  });

  it("offers General MIDI as families of programs, naming the chosen program", async () => {
    const { user, onChoose } = await open(guitar, { program: 30 }, [], true);
    const group = screen.getByRole("group", { name: "Sound" });
    expect(
      within(group)
        .getAllByRole("menuitemradio")
        .map((i) => i.textContent),
    ).toEqual(["Acoustic"]);
    const gm = screen.getByRole("menuitem", { name: /General MIDI/ });
    expect(gm.textContent).toContain("Distortion Guitar");
    await user.click(gm);
    const family = await screen.findByRole("menuitem", { name: /^Guitar/ });
    family.focus();
    await user.keyboard("{ArrowRight}");
    const program = await screen.findByRole("menuitemradio", { name: "Distortion Guitar" });
    expect(program.getAttribute("aria-checked")).toBe("true");
    expect(program.getAttribute("data-usage-option")).toBe("gm");
    expect(radio(/Electric Guitar \(clean\)/).textContent).toBe("Electric Guitar (clean)Tab");
    await user.click(radio("Overdriven Guitar"));
    expect(onChoose).toHaveBeenCalledWith({ program: 29 });
  });

  it("gives a percussion track the kit and a General-MIDI kit item", async () => {
    const kitPack = { ...index[0]!, instruments: [{ id: "kit", name: "Kit", role: "drums", uses: ["drum_room"] }] };
    const { user, onChoose } = await open(drums, "file", [kitPack], true);
    expect(radio(/^Drums/).getAttribute("aria-checked")).toBe("true");
    expect(screen.queryByRole("menuitemradio", { name: "Acoustic" })).toBeNull();
    expect(screen.queryByRole("menuitem", { name: /General MIDI/ })).toBeNull();
    await user.click(radio("General MIDI"));
    expect(onChoose).toHaveBeenCalledWith({ program: 0 });
  });
});

describe("sound kinds", () => {
  it.each([
    [0, "piano"],
    [7, "piano"],
    [8, "other"],
    [24, "guitar"],
    [31, "guitar"],
    [32, "bass"],
    [40, "strings"],
    [48, "other"],
    [56, "horns"],
    [79, "horns"],
    [80, "other"],
  ])("program %i is %s", (program, kind) => {
    expect(soundKindOfProgram(program)).toBe(kind);
  });

  const pack = (role: string) => ({
    kind: "pack" as const,
    slot: 0,
    instrument: { pack: "a", instrument: "i" },
    role,
    tone: null,
  });
  it.each([
    ["a pack electric shows as guitar", guitar, pack("electric"), "guitar"],
    ["a pack bass", guitar, pack("bass"), "bass"],
    ["a pack kit", drums, pack("drums"), "drums"],
    ["a General-MIDI program on a stringed track", guitar, { kind: "gm" as const, program: 0 }, "piano"],
    ["a percussion track on General MIDI", drums, { kind: "gm" as const, program: 0 }, "drums"],
    ["a track without a plan entry", guitar, undefined, "guitar"],
  ])("%s", (_, track, entry, kind) => {
    expect(soundKindOf(track, entry)).toBe(kind);
  });

  it("draws the icon of the plan's kind", () => {
    const { container } = render(<SoundKindIcon kind={soundKindOfPlan(pack("electric"))} />);
    expect(container.querySelector("svg")?.getAttribute("data-sound-kind")).toBe("guitar");
  });
});
