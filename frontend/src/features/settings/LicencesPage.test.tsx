import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";
import type { LicencesData } from "./licences";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { LicencesPage } = await import("./LicencesPage");
const licences = await import("./licences");
const { resetQueryClient } = await import("../../bridge/query");

const data: LicencesData = {
  parts: [
    { name: "Drum samples", version: null, licence: "CC0-1.0", source: "", kind: "sound", pack: "drums", texts: [0] },
    { name: "FluidR3", version: "3.1", licence: "MIT", source: "", kind: "sound", pack: null, texts: [1] },
    {
      name: "react",
      version: "19.3.1",
      licence: "MIT",
      source: "https://example.org/react",
      kind: "software",
      pack: null,
      texts: [1, 2, 0],
    },
  ],
  texts: ["CC0 text", "MIT text", "PATENTS"],
};

const drumsPack = {
  folder: "drums",
  id: "drums",
  name: "Studio Drums",
  version: "1.0",
  licence: "Quavelin",
  credits: ["Recorded by the makers"],
  shipped: true,
  instruments: [{ id: "kit", name: "Kit", role: "drums", uses: ["drum_room"] }],
  tones: [],
  broken: null,
};

beforeEach(() => {
  resetBackend();
  resetQueryClient();
  licences.licencesData.set(null);
  licences.openLicenceParts.set(new Set());
  licences.setLicencesLoader(async () => data);
});

const rowNames = (section: string) =>
  within(screen.getByRole("region", { name: section }))
    .queryAllByText((_, el) => el?.getAttribute("data-part") === "name")
    .map((el) => el.textContent);

describe("the licences page", () => {
  it("lists a shipped pack in place of the sound part it covers, with its credits", async () => {
    backend.answers.set("packs_index", [
      drumsPack,
      { ...drumsPack, folder: "mine", id: "mine", name: "My Pack", shipped: false },
    ]);
    renderInApp(<LicencesPage />);
    await screen.findByRole("region", { name: "Sounds" });
    await waitFor(() => expect(rowNames("Sounds")).toEqual(["Studio Drums", "FluidR3"]));
    expect(screen.getByText("All rights reserved")).toBeTruthy();
    expect(screen.getByText("Recorded by the makers")).toBeTruthy();
    expect(rowNames("Software")).toEqual(["react"]);
  });

  it("shows a manifest's whole licence text in the pack row's body, its head left to the name", async () => {
    const text = "Fluid (R3) General MIDI SoundFont\nCopyright 2000 Frank Wen\n\nPermission is hereby granted…";
    backend.answers.set("packs_index", [{ ...drumsPack, licence: text }]);
    renderInApp(<LicencesPage />);
    await waitFor(() => expect(rowNames("Sounds")).toEqual(["Studio Drums", "FluidR3"]));
    const row = document.querySelector('[data-pack="drums"]')!;
    expect(row.querySelector("pre")?.textContent).toBe(text);
    expect(row.querySelector("[data-part=name]")?.parentElement?.textContent).toBe("Studio Drums1.0");
  });

  it.each([
    ["broken", [{ ...drumsPack, broken: "no manifest" }]],
    ["absent", []],
  ])("lists the sound part itself while its pack is %s", async (_, packs) => {
    backend.answers.set("packs_index", packs);
    renderInApp(<LicencesPage />);
    await screen.findByRole("region", { name: "Sounds" });
    await waitFor(() => expect(backend.callsOf("packs_index")).toHaveLength(1));
    expect(rowNames("Sounds")).toEqual(["Drum samples", "FluidR3"]);
  });

  it("opens a part's texts in order and keeps it open after leaving and coming back", async () => {
    const user = userEvent.setup();
    backend.answers.set("packs_index", []);
    const first = renderInApp(<LicencesPage />);
    const trigger = await screen.findByRole("button", { name: /react/ });
    expect(trigger.getAttribute("data-usage-option")).toBe("expand");
    await user.click(trigger);
    await waitFor(() => expect(screen.getByRole("button", { name: /react/ }).getAttribute("data-usage-option")).toBe("collapse"));
    const blocks = [...document.querySelectorAll("pre")].map((pre) => pre.textContent);
    expect(blocks).toEqual(["MIT text", "PATENTS", "CC0 text"]);
    expect(screen.getByText("https://example.org/react")).toBeTruthy();
    first.unmount();
    renderInApp(<LicencesPage />);
    await waitFor(() => expect(document.querySelectorAll("pre")).toHaveLength(3));
  });

  it("shows no version text for a part without one", async () => {
    backend.answers.set("packs_index", []);
    renderInApp(<LicencesPage />);
    const row = await screen.findByRole("button", { name: /Drum samples/ });
    expect(row.textContent).toBe("Drum samplesCC0-1.0");
  });

  it("shows a failed load under the header and tries again on the next visit", async () => {
    licences.setLicencesLoader(async () => {
      throw new Error("the module could not be fetched");
    });
    const first = renderInApp(<LicencesPage />);
    expect(await screen.findByText("The licenses can’t be listed: the module could not be fetched")).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Software" })).toBeNull();
    await waitFor(() => expect(backend.callsOf("plugin:log|log")[0]).toMatchObject({ level: 5, location: "licences" }));
    first.unmount();
    licences.setLicencesLoader(async () => data);
    renderInApp(<LicencesPage />);
    expect(await screen.findByRole("region", { name: "Software" })).toBeTruthy();
  });
});
