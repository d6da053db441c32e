import { mkdtempSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { aptPackages, buildLicences, debianLicence, debianParts, npmParts } from "./licences";

const part = (name: string, texts: string[], kind: "software" | "sound" = "software") => ({
  name,
  version: "1.0.0",
  licence: "MIT",
  source: "",
  kind,
  pack: null,
  texts,
});

describe("the licences asset", () => {
  it("sorts by name ignoring case and a leading at sign, and stores each text once", () => {
    const data = buildLicences([part("zlib", ["Z"]), part("@base-ui/react", ["MIT text"]), part("Clsx", ["MIT text", "NOTICE"])]);
    expect(data.parts.map((p) => p.name)).toEqual(["@base-ui/react", "Clsx", "zlib"]);
    expect(data.texts).toEqual(["MIT text", "NOTICE", "Z"]);
    expect(data.parts.map((p) => p.texts)).toEqual([[0], [0, 1], [2]]);
    expect(Object.keys(data.parts[0]!)).toEqual(["name", "version", "licence", "source", "kind", "pack", "texts"]);
  });

  it("takes the shipped npm packages from the lock file, leaving build tools and type-only packages out", () => {
    const root = mkdtempSync(join(tmpdir(), "licences-"));
    const write = (name: string, pkg: object, files: Record<string, string> = {}) => {
      const folder = join(root, "node_modules", name);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, "package.json"), JSON.stringify(pkg));
      for (const [file, text] of Object.entries(files)) writeFileSync(join(folder, file), text);
    };
    write(
      "shipped",
      { version: "2.1.0", license: "MIT", main: "index.js", repository: "git+https://example.org/shipped.git" },
      { LICENSE: "MIT licence\r\n" },
    );
    write("@types/thing", { version: "1.0.0", license: "MIT", types: "index.d.ts" });
    write("tool", { version: "3.0.0", license: "ISC", main: "x.js" });
    write("tailwindcss", { version: "4.3.5", license: "MIT", exports: {} }, { LICENSE: "tw" });
    writeFileSync(
      join(root, "package-lock.json"),
      JSON.stringify({
        packages: {
          "": {},
          "node_modules/shipped": {},
          "node_modules/@types/thing": {},
          "node_modules/tool": { dev: true },
          "node_modules/tailwindcss": { dev: true },
        },
      }),
    );
    const parts = npmParts(root);
    expect(parts.map((p) => [p.name, p.version, p.licence, p.source, p.texts])).toEqual([
      ["shipped", "2.1.0", "MIT", "https://example.org/shipped", ["MIT licence"]],
      ["tailwindcss", "4.3.5", "MIT", "", ["tw"]],
    ]);
  });

  it("reads the back end's libraries and sounds from the dev script's list and their copyright files", () => {
    const root = mkdtempSync(join(tmpdir(), "debian-"));
    const doc = join(root, "doc");
    const copyright = (name: string, text: string) => {
      mkdirSync(join(doc, name), { recursive: true });
      writeFileSync(join(doc, name, "copyright"), text);
    };
    copyright(
      "libsqlite3-dev",
      "Format: x\nSource: https://www.sqlite.org/src\n\nFiles: debian/*\nLicense: GPL-2+\n\nFiles: *\nLicense: public-domain\n",
    );
    copyright("libgtest-dev", "License: BSD-3-clause\n");
    copyright("fluid-soundfont-gm", "The FluidR3 SoundFont is under the MIT licence.\n");
    const script = join(root, "dev");
    writeFileSync(script, "x=1\nAPT_PACKAGES=(\n  cmake libsqlite3-dev libgtest-dev\n  fluid-soundfont-gm libnothere-dev\n)\n");
    const parts = debianParts(script, doc);
    expect(parts.map((p) => [p.name, p.licence, p.kind, p.source])).toEqual([
      ["libsqlite3", "public-domain", "software", "https://www.sqlite.org/src"],
      ["FluidR3 General MIDI SoundFont", "See the license text", "sound", ""],
    ]);
  });

  it.each([
    ["Files: *\nLicense: BSL-1.0\n", "BSL-1.0"],
    ["Files: a.c\nLicense: MIT\n\nFiles: *\nLicense: LGPL-2.1+\n", "LGPL-2.1+"],
    ["Upstream-Name: x\nLicense: Zlib\n", "Zlib"],
  ])("takes the main licence of %j", (text, licence) => {
    expect(debianLicence(text)).toBe(licence);
  });

  it("reads the package list across lines", () => {
    expect(aptPackages("APT_PACKAGES=(\n  a b\n  c\n)\nrest")).toEqual(["a", "b", "c"]);
  });
});
