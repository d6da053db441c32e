import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Tab } from "../../bridge/records";
import { backend, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";
import { tab } from "../../test/records";
import { gp7File, scoreFromTex } from "../../score/fixtures";
import { stubScoreLayout } from "./scoreLayoutStub";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { TabsScreen } = await import("./TabsScreen");
const { resetQueryClient } = await import("../../bridge/query");
const player = (await import("../playback/tab")).tabPlayer;
const { tracksColumn } = await import("../../services/settings");

const song = scoreFromTex(`\\title "Riff" .
\\track "Rhythm" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
0.6.4 0.6.4 0.6.4 0.6.4 | 3.6.1 | 3.6.1 | 3.6.1 |
\\track "  " \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
5.1.1 | 5.1.1 | 5.1.1 | 5.1.1 |
\\track "Lead Vox" \\staff {score} .
c4.1 | c4.1 | c4.1 | c4.1 |`);

stubScoreLayout();

beforeEach(() => {
  resetBackend();
  resetQueryClient();
  tracksColumn.set(false);
});

function openRiff(patch: Partial<Tab> = {}, file: unknown = gp7File(song)) {
  const riff: Tab = { ...tab("t1"), title: "Riff", artist: "The Band", ...patch };
  backend.answers.set("library_tabs", { tabs: [riff], folders: [] });
  backend.answers.set("library_read_tab", file);
  backend.answers.set("packs_prepare", []);
  return renderInApp(<TabsScreen openId="t1" />);
}

const panel = () => screen.getByRole("complementary", { name: "Tracks" });
const findPanel = () => screen.findByRole("complementary", { name: "Tracks" });
const option = (element: HTMLElement) => [element.dataset.usage, element.dataset.usageOption];
const mixer = async () => within(await screen.findByRole("list", { name: "Mixer" }));

describe("the tracks panel", () => {
  it("shows the title at once and placeholders until the score is ready", async () => {
    let read: (bytes: unknown) => void = () => undefined;
    openRiff({}, () => new Promise((resolve) => (read = resolve)));
    const details = within(await screen.findByRole("region", { name: "Song" }));
    expect(details.getByText("Riff")).toBeTruthy();
    expect(details.getByText("The Band")).toBeTruthy();
    expect(details.queryByText("Tuning")).toBeNull();
    expect(details.getByRole("status", { name: "Loading song details" })).toBeTruthy();
    expect(within(panel()).getByRole("status", { name: "Loading tracks" }).children).toHaveLength(3);
    expect((within(panel()).getByRole("button", { name: "Reset Tab to Defaults" }) as HTMLButtonElement).disabled).toBe(true);

    act(() => read(gp7File(song)));
    expect(await screen.findByRole("list", { name: "Mixer" })).toBeTruthy();
    expect(await details.findByText("Tuning")).toBeTruthy();
    expect(within(panel()).queryByRole("status")).toBeNull();
  });

  it("lists the audible tracks and the metronome, and shows, mutes and solos them", async () => {
    openRiff();
    const rows = await mixer();
    // the unnamed track is counted from 1; the singer gets no row
    expect(rows.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["RhythmMS", "Track 2MS", "Metronome"]);
    expect(rows.getByRole("button", { name: "Rhythm" }).getAttribute("aria-current")).toBe("true");
    await waitFor(() => expect(backend.callsOf("engine_load")).toHaveLength(1));
    const loaded = player.loadedPiece()!.piece.channels;
    const [rhythm, second] = [loaded.get(0)!, loaded.get(1)!];

    await userEvent.click(rows.getByRole("button", { name: "Track 2" }));
    expect(rows.getByRole("button", { name: "Track 2" }).getAttribute("aria-current")).toBe("true");
    expect(backend.callsOf("library_set_tab_shown_track")).toEqual([{ id: "t1", track: 1 }]);

    const solo = rows.getByRole("button", { name: "Solo Rhythm" });
    expect(option(solo)).toEqual(["mixer.solo", "on"]);
    await userEvent.click(solo);
    expect(option(solo)).toEqual(["mixer.solo", "off"]);
    await waitFor(() =>
      expect(backend.callsOf("engine_set_audible_channels").at(-1)).toEqual({ channels: [...new Set(rhythm)] }),
    );
    const secondRow = rows.getByRole("button", { name: "Track 2" }).closest("li")!;
    expect(secondRow.className).toContain("opacity-45");
    // a mute under a solo changes nothing that is heard
    await userEvent.click(rows.getByRole("button", { name: "Mute Rhythm" }));
    await waitFor(() => expect(backend.callsOf("engine_set_audible_channels")).toHaveLength(3));
    expect(backend.callsOf("engine_set_audible_channels").at(-1)).toEqual({ channels: [...new Set(rhythm)] });
    await userEvent.click(rows.getByRole("button", { name: "Solo Rhythm" }));
    await waitFor(() =>
      expect(backend.callsOf("engine_set_audible_channels").at(-1)).toEqual({ channels: [...new Set(second)] }),
    );
    expect(secondRow.className).not.toContain("opacity-45");
  });

  it("sends a volume to the track's channels and stores it with the tab", async () => {
    openRiff();
    const rows = await mixer();
    await waitFor(() => expect(backend.callsOf("engine_load")).toHaveLength(1));
    const thumb = rows.getByLabelText("Volume of Rhythm");
    act(() => thumb.focus());
    await userEvent.keyboard("{ArrowLeft}");
    await waitFor(() => expect(backend.callsOf("engine_set_channel_gain").length).toBeGreaterThan(0));
    expect(player.tabPlayerStore.get().mix.volumes.get(0)).toBe(99);
    await waitFor(() =>
      expect(backend.callsOf("library_set_tab_practice").at(-1)).toMatchObject({
        id: "t1",
        practice: { trackVolumes: [[0, 99]] },
      }),
    );
    const metronome = rows.getByLabelText("Volume of Metronome");
    act(() => metronome.focus());
    await userEvent.keyboard("{ArrowRight}");
    expect(player.tabPlayerStore.get().clickVolume).toBe(101);
  });

  it("shows each track's sound, and chooses another from its sound button", async () => {
    openRiff();
    const rows = await mixer();
    await waitFor(() => expect(backend.callsOf("engine_load")).toHaveLength(1));
    const row = rows.getByRole("button", { name: "Rhythm" }).closest("li")!;
    expect(row.querySelector("[data-sound-kind]")?.getAttribute("data-sound-kind")).toBe("guitar");
    const button = rows.getByRole("button", { name: "Sound of Rhythm" });
    expect(button.dataset.marker).toBe("plain");
    // Base UI shields the parent menu from the pointer while a submenu opens.
    const user = userEvent.setup({ pointerEventsCheck: 0 });
    await user.click(button);
    await user.click(await screen.findByRole("menuitem", { name: /^General MIDI/ }));
    const family = await screen.findByRole("menuitem", { name: /^Guitar/ });
    family.focus();
    await user.keyboard("{ArrowRight}");
    const program = await screen.findByRole("menuitemradio", { name: "Overdriven Guitar" });
    expect([program.dataset.usage, program.dataset.usageOption]).toEqual(["mixer.sound", "gm"]);
    await user.click(program);
    await waitFor(() => expect(backend.callsOf("library_set_tab_track_sound")).toHaveLength(1));
    expect(backend.callsOf("library_set_tab_track_sound")[0]).toMatchObject({
      id: "t1",
      sound: { track: 0, sound: null, program: 29 },
    });
    await waitFor(() => expect(rows.getByRole("button", { name: "Sound of Rhythm" }).dataset.marker).toBe("chosen"));
    await waitFor(() => expect(backend.callsOf("engine_load")).toHaveLength(2));
  });

  it("folds into a rail that is remembered", async () => {
    openRiff();
    await userEvent.click(within(await findPanel()).getByRole("button", { name: "Collapse Tracks" }));
    expect(JSON.parse(localStorage.getItem("quavelin.tracksColumn")!)).toEqual({ railed: true });
    expect(within(panel()).queryByRole("list", { name: "Mixer" })).toBeNull();
    await userEvent.click(within(panel()).getByRole("button", { name: "Expand Tracks" }));
    expect(JSON.parse(localStorage.getItem("quavelin.tracksColumn")!)).toEqual({ railed: false });
    expect(await mixer()).toBeTruthy();
  });
});

describe("the notes", () => {
  const saves = () => backend.callsOf("library_set_tab_notes");

  it("saves a while after the last key, at once on leaving, and only what changed", async () => {
    openRiff({ notes: "Watch bar 3" });
    const notes = await screen.findByRole("textbox", { name: "Notes" });
    await userEvent.type(notes, "!");
    expect(saves()).toEqual([]);
    await waitFor(() => expect(saves()).toEqual([{ id: "t1", notes: "Watch bar 3!" }]), { timeout: 1500 });
    // leaving the field with nothing new saves nothing
    act(() => notes.blur());
    expect(saves()).toHaveLength(1);
    await userEvent.type(notes, "?");
    act(() => notes.blur());
    expect(saves().at(-1)).toEqual({ id: "t1", notes: "Watch bar 3!?" });
    await new Promise((resolve) => setTimeout(resolve, 600));
    expect(saves()).toHaveLength(2);
  });

  it("keeps the transport keys out, leaves on Escape, and saves when the panel closes", async () => {
    openRiff();
    await screen.findByRole("img", { name: "Bars 1–4" });
    const notes = screen.getByRole("textbox", { name: "Notes" });
    const countIn = player.tabPlayerStore.get().countIn;
    await userEvent.type(notes, "c");
    expect(player.tabPlayerStore.get().countIn).toBe(countIn);
    await userEvent.keyboard("{Escape}");
    expect(document.activeElement).not.toBe(notes);
    act(() => notes.focus());
    await userEvent.type(notes, "m");
    fireEvent.click(within(panel()).getByRole("button", { name: "Collapse Tracks" }));
    expect(saves().at(-1)).toEqual({ id: "t1", notes: "cm" });
  });
});

describe("resetting the tab", () => {
  it("lists what changes, and puts the practice, the mix and the tuning back", async () => {
    const retuning = { track: 0, strings: [38, 45, 50, 55, 59, 64], capo: 0, shift: 0 };
    openRiff({
      retuning,
      practice: {
        speedPercent: 70,
        countIn: true,
        click: false,
        loopOn: true,
        loopBars: [2, 5],
        trackVolumes: [],
        clickVolume: 80,
      },
    });
    await screen.findByRole("img", { name: /Bars/ });
    await waitFor(() => expect(backend.callsOf("engine_load")).toHaveLength(1));
    await userEvent.click((await mixer()).getByRole("button", { name: "Mute Track 2" }));
    const reset = within(panel()).getByRole("button", { name: "Reset Tab to Defaults" });
    await waitFor(() => expect((reset as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(reset);
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByRole("heading").textContent).toBe("Reset “Riff” to Defaults?");
    expect(
      within(dialog)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["Speed 70 %", "Loop bars 3–6", "Count-in on", "Instrument Tracks", "Metronome 80 %", "Tuning Drop D"]);
    await userEvent.click(within(dialog).getByRole("button", { name: "Reset" }));
    const st = player.tabPlayerStore.get();
    expect([st.speed, st.countIn, st.loop, st.selection, st.clickVolume, st.mix.muted.size]).toEqual([
      100,
      false,
      false,
      null,
      100,
      0,
    ]);
    await waitFor(() => expect(backend.callsOf("library_set_tab_retuning")).toEqual([{ id: "t1", retuning: null }]));
    await waitFor(() => expect(backend.callsOf("engine_set_speed").at(-1)).toEqual({ scale: 1 }));
  });

  it("is disabled for an untouched tab and while playing", async () => {
    openRiff({ practice: { ...tab("t1").practice, speedPercent: 50 } });
    const reset = within(await findPanel()).getByRole("button", { name: "Reset Tab to Defaults" }) as HTMLButtonElement;
    await waitFor(() => expect(reset.disabled).toBe(false));
    await waitFor(() => expect(backend.callsOf("engine_load")).toHaveLength(1));
    act(() => player.playOrPause());
    expect(reset.disabled).toBe(true);
    act(() => player.stopPlaying());
    act(() => player.setSpeed(100));
    expect(reset.disabled).toBe(true);
  });
});
